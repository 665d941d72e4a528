// Shared set-up of the page's tests: jest-dom matchers, and an unmount of
// whatever a test rendered (Vitest runs without globals here, so Testing
// Library cannot register that itself).
import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeAll, vi } from 'vitest';
import { preloadLazyScreens } from './shell/lazyScreen';

// Tests of network code run in Node (no window); the rest in jsdom.
const inBrowser = typeof window !== 'undefined';

// jsdom does not scroll; screens that reset the scroll position call this.
if (inBrowser) window.scrollTo = vi.fn() as unknown as typeof window.scrollTo;

// The screens a test file renders are in before its tests run, so that a
// tab chosen in a test shows at once (lazyScreen.test.tsx covers the wait).
beforeAll(() => preloadLazyScreens());

afterEach(() => {
  if (!inBrowser) return;
  cleanup();
  vi.mocked(window.scrollTo).mockClear();
  localStorage.clear();
});
