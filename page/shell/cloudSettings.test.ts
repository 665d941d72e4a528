import { afterEach, describe, expect, it, vi } from 'vitest';

type HostWindow = { __TRELLIK_BACKEND_URL__?: unknown };

async function backendUrlWith(hostValue: unknown) {
  (window as HostWindow).__TRELLIK_BACKEND_URL__ = hostValue;
  vi.resetModules();
  return (await import('./cloudSettings')).cloudSettings.backendUrl;
}

afterEach(() => {
  delete (window as HostWindow).__TRELLIK_BACKEND_URL__;
});

describe('the backend the page talks to', () => {
  it('is the one the desktop program gives it, whatever the page was built with', async () => {
    expect(await backendUrlWith('https://yard.example.com:8443')).toBe('https://yard.example.com:8443');
  });

  it.each([undefined, '', 8443])(
    'is the build setting or the local server without a host value (%o)',
    async (value) => {
      expect(await backendUrlWith(value)).toBe(
        import.meta.env.VITE_TRELLIK_BACKEND_URL ?? 'http://127.0.0.1:8790',
      );
    },
  );
});
