import type { FirebaseApp } from 'firebase/app';
import { describe, expect, it, vi } from 'vitest';
import { startAnalytics, type AnalyticsModule } from './analytics';

const app = {} as FirebaseApp;

function fakeModule(supported: boolean | Error, start: () => unknown = () => ({})) {
  return {
    isSupported: vi.fn(async () => {
      if (supported instanceof Error) throw supported;
      return supported;
    }),
    getAnalytics: vi.fn(start),
  } satisfies AnalyticsModule;
}

describe('startAnalytics', () => {
  it('loads nothing without a measurement id', async () => {
    const load = vi.fn(async () => fakeModule(true));
    await startAnalytics(app, undefined, load);
    await startAnalytics(app, '', load);
    expect(load).not.toHaveBeenCalled();
  });

  it('starts analytics only where supported', async () => {
    const supported = fakeModule(true);
    const unsupported = fakeModule(false);
    await startAnalytics(app, 'G-TEST', async () => supported);
    await startAnalytics(app, 'G-TEST', async () => unsupported);
    expect(supported.getAnalytics).toHaveBeenCalledWith(app);
    expect(unsupported.getAnalytics).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<AnalyticsModule>]>([
    [
      'the module does not load',
      () => Promise.reject(new Error('Failed to fetch dynamically imported module')),
    ],
    ['the support check fails', async () => fakeModule(new Error('IndexedDB unavailable'))],
    [
      'the start throws',
      async () =>
        fakeModule(true, () => {
          throw new Error('analytics/invalid-measurement-id');
        }),
    ],
  ])('swallows the failure when %s', async (_, load) => {
    await expect(startAnalytics(app, 'G-TEST', load)).resolves.toBeUndefined();
  });
});
