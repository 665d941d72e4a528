// Shared set-up of the page's tests: jest-dom matchers, and an unmount of
// whatever a test rendered (Vitest runs without globals here, so Testing
// Library cannot register that itself).
import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// Tests of network code run in Node (no window); the rest in jsdom.
const inBrowser = typeof window !== 'undefined';

// jsdom does not scroll; screens that reset the scroll position call this.
if (inBrowser) window.scrollTo = vi.fn() as unknown as typeof window.scrollTo;

afterEach(() => {
  if (!inBrowser) return;
  cleanup();
  vi.mocked(window.scrollTo).mockClear();
  localStorage.clear();
});
