import { describe, expect, it } from 'vitest';
import { backendConnection } from './backendConnection';
import { StorageError, backendStorage } from './backendStorage';

describe('backendConnection', () => {
  it.each([
    [
      'http://127.0.0.1:8790',
      { authOrigin: 'http://127.0.0.1:8790', emulator: { host: '127.0.0.1', port: 8790 } },
    ],
    [
      'http://yard.example',
      { authOrigin: 'http://yard.example', emulator: { host: 'yard.example', port: 80 } },
    ],
    [
      'https://yard.example:8443',
      {
        authOrigin: 'https://yard.example:8443',
        tls: {
          firestoreHost: 'yard.example:8443',
          functionsDomain: 'https://yard.example:8443/proj/us-central1',
          storageBase: 'https://yard.example:8443/v0/b/proj.appspot.com/o',
        },
      },
    ],
  ])('%s', (url, expected) => {
    expect(backendConnection(url, 'proj', 'gs://proj.appspot.com')).toEqual(expected);
  });

  it('refuses another scheme', () => {
    expect(() => backendConnection('ftp://yard.example', 'p', 'b')).toThrow(/http:\/\/ or https:\/\//);
  });
});

describe('backendStorage', () => {
  const calls: { url: string; method: string; auth?: string }[] = [];
  const fake = (status: number, body: unknown, type = 'application/json'): typeof fetch =>
    (async (input: RequestInfo | URL, init?: RequestInit) => {
      const headers = (init?.headers ?? {}) as Record<string, string>;
      calls.push({ url: String(input), method: init?.method ?? 'GET', auth: headers.Authorization });
      const text = typeof body === 'string' ? body : JSON.stringify(body);
      return new Response(status === 204 ? null : text, { status, headers: { 'Content-Type': type } });
    }) as typeof fetch;
  const base = 'https://yard.example/v0/b/b/o';
  const path = 'organizations/o/yards/y/background/image file.png';

  it('sends each operation on the wire the SDK uses, with the ID token', async () => {
    calls.length = 0;
    const meta = { name: path, contentType: 'image/png', size: '12', metadata: { fit: 'cover' } };
    expect(await backendStorage(base, async () => 'tok', fake(200, meta)).metadata(path)).toEqual({
      fullPath: path,
      contentType: 'image/png',
      size: 12,
      customMetadata: { fit: 'cover' },
    });
    const blob = await backendStorage(base, async () => 'tok', fake(200, 'PNGDATA', 'image/png')).download(
      path,
    );
    expect(await blob.text()).toBe('PNGDATA');
    await backendStorage(base, async () => undefined, fake(204, '')).remove(path);
    const encoded = 'organizations%2Fo%2Fyards%2Fy%2Fbackground%2Fimage%20file.png';
    expect(calls).toEqual([
      { url: `${base}/${encoded}`, method: 'GET', auth: 'Firebase tok' },
      { url: `${base}/${encoded}?alt=media`, method: 'GET', auth: 'Firebase tok' },
      { url: `${base}/${encoded}`, method: 'DELETE', auth: undefined },
    ]);
  });

  it.each([
    [404, {}, 'storage/object-not-found', `Object '${path}' does not exist.`],
    [
      403,
      { error: { message: 'Only the system owner can do this.' } },
      'storage/unauthorized',
      'Only the system owner can do this.',
    ],
    [401, {}, 'storage/unauthenticated', 'The file service answered 401.'],
    [
      503,
      { error: { message: 'The server cannot reach its database right now.' } },
      'storage/unknown',
      'The server cannot reach its database right now.',
    ],
  ])('a %i answer fails with the SDK code', async (status, body, code, message) => {
    const error = await backendStorage(base, async () => 't', fake(status, body))
      .remove(path)
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(StorageError);
    expect(error).toMatchObject({ code, message, status });
  });

  it('a network failure is a storage/unknown failure with a message for the user', async () => {
    const failing = (async () => {
      throw new TypeError('Failed to fetch');
    }) as typeof fetch;
    await expect(backendStorage(base, async () => 't', failing).download(path)).rejects.toMatchObject({
      code: 'storage/unknown',
      message: 'The file service could not be reached. Check the connection and try again.',
    });
  });
});
