// The colour theme: light unless this device last chose dark. The choice is
// the one thing of the dashboard that survives a restart; a storage that
// cannot be read or written only loses that memory, never the theme itself.

export type Theme = 'light' | 'dark';

export const THEME_STORAGE_KEY = 'trellik-theme';

type ThemeStorage = Pick<Storage, 'getItem' | 'setItem'>;

function pageStorage(): ThemeStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function initialTheme(storage: ThemeStorage | null = pageStorage()): Theme {
  try {
    return storage?.getItem(THEME_STORAGE_KEY) === 'dark' ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

/** Marks the document with the theme and remembers it on this device. */
export function applyTheme(
  theme: Theme,
  root: HTMLElement = document.documentElement,
  storage: ThemeStorage | null = pageStorage(),
): void {
  root.dataset.theme = theme;
  try {
    storage?.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Only the memory of the choice is lost.
  }
}
