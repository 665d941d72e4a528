// Shared set-up of the page's tests: jest-dom matchers, and an unmount of
// whatever a test rendered (Vitest runs without globals here, so Testing
// Library cannot register that itself).
import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// jsdom does not scroll; screens that reset the scroll position call this.
window.scrollTo = vi.fn() as unknown as typeof window.scrollTo;

afterEach(() => {
  cleanup();
  vi.mocked(window.scrollTo).mockClear();
  localStorage.clear();
});
