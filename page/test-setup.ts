// Shared set-up of the page's tests: jest-dom matchers, and an unmount of
// whatever a test rendered (Vitest runs without globals here, so Testing
// Library cannot register that itself).
import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
  localStorage.clear();
});
