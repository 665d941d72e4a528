import { describe, expect, it, vi } from 'vitest';
import { backendAnswers } from './backendProbe';

describe('backendAnswers', () => {
  it('counts any answer of /healthz, read opaquely so that no CORS header is needed', async () => {
    const fetchImpl = vi.fn(async () => new Response(null, { status: 503 }));
    expect(await backendAnswers('http://127.0.0.1:8790', fetchImpl)).toBe(true);
    expect(fetchImpl).toHaveBeenCalledWith(
      'http://127.0.0.1:8790/healthz',
      expect.objectContaining({ mode: 'no-cors', cache: 'no-store' }),
    );
  });

  it.each([
    ['the request fails', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch')))],
    [
      'no answer comes before the time limit',
      vi.fn(
        (_: unknown, init?: RequestInit) =>
          new Promise<Response>((_resolve, reject) =>
            init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)),
          ),
      ),
    ],
  ])('is false when %s', async (_, fetchImpl) => {
    expect(await backendAnswers('http://127.0.0.1:8790', fetchImpl as unknown as typeof fetch, 1)).toBe(
      false,
    );
  });

  it('is false without a backend of ours, asking nothing', async () => {
    const fetchImpl = vi.fn();
    expect(await backendAnswers(undefined, fetchImpl)).toBe(false);
    expect(fetchImpl).not.toHaveBeenCalled();
  });
});
