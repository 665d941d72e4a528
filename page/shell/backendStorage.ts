// A small file-storage client for a backend reached over HTTPS, where the
// SDK's storage cannot go: download, metadata and delete of one object,
// speaking the same wire as the SDK (one encoded path segment after /o/,
// `Authorization: Firebase <ID token>`) and failing with the SDK's codes, so
// callers treat both alike. Unlike the SDK it does not retry server errors
// for minutes: the caller shows the failure and the user may try again.

export class StorageError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly status = 0,
  ) {
    super(message);
  }
}

const CODES: Record<number, string> = {
  401: 'storage/unauthenticated',
  402: 'storage/quota-exceeded',
  403: 'storage/unauthorized',
  404: 'storage/object-not-found',
};

export interface ObjectMetadata {
  fullPath: string;
  contentType?: string;
  size: number;
  customMetadata: Record<string, string>;
}

export interface BackendStorage {
  download(path: string): Promise<Blob>;
  metadata(path: string): Promise<ObjectMetadata>;
  remove(path: string): Promise<void>;
}

export function backendStorage(
  base: string,
  idToken: () => Promise<string | undefined>,
  fetchImpl: typeof fetch = (input, init) => fetch(input, init),
): BackendStorage {
  const send = async (method: string, path: string, query = ''): Promise<Response> => {
    const token = await idToken();
    const headers: Record<string, string> = {};
    if (token) headers.Authorization = `Firebase ${token}`;
    let response: Response;
    try {
      response = await fetchImpl(`${base}/${encodeURIComponent(path)}${query}`, { method, headers });
    } catch {
      throw new StorageError(
        'storage/unknown',
        'The file service could not be reached. Check the connection and try again.',
      );
    }
    if (response.ok) return response;
    let message = '';
    try {
      message = String((await response.json())?.error?.message ?? '');
    } catch {
      message = '';
    }
    const code = CODES[response.status] ?? 'storage/unknown';
    if (!message && code === 'storage/object-not-found') message = `Object '${path}' does not exist.`;
    throw new StorageError(code, message || `The file service answered ${response.status}.`, response.status);
  };
  return {
    download: async (path) => (await send('GET', path, '?alt=media')).blob(),
    async metadata(path) {
      const body = (await (await send('GET', path)).json()) as Record<string, unknown>;
      const custom = body.metadata;
      return {
        fullPath: String(body.name ?? path),
        contentType: typeof body.contentType === 'string' ? body.contentType : undefined,
        size: Number(body.size ?? 0),
        customMetadata: custom && typeof custom === 'object' ? (custom as Record<string, string>) : {},
      };
    },
    async remove(path) {
      await send('DELETE', path);
    },
  };
}
