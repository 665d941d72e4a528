// Keeping keyboard focus where the user was when an action takes away the
// control that had it (a deleted position, handles that close, a panel that
// shuts): focus then goes to the action's result or the nearest lasting
// control instead of falling to the page body.

/** The map's scrolling viewport: the lasting control a map action falls back to. */
export function mapViewport(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.map-viewport');
}

/** A position's focusable inner box on the map, when it is drawn. */
export function positionBox(positionId: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(
    `.map-viewport [data-position-id="${positionId.replace(/["\\]/g, '\\$&')}"]`,
  );
}

function focusLost(before: Element | null): boolean {
  const active = document.activeElement;
  return !active || active === document.body || (before !== null && before !== active && !before.isConnected);
}

/**
 * Runs `action` (a result or a promise) and, once the page has rendered what
 * it changed, moves focus to the first of `targets` that exists, but only
 * when the focused control went away meanwhile.
 */
export function keepFocus(action: () => unknown, ...targets: Array<() => HTMLElement | null>): void {
  const before = document.activeElement;
  const settle = () =>
    setTimeout(() => {
      if (!focusLost(before)) return;
      for (const target of targets) {
        const element = target();
        if (element) {
          element.focus({ preventScroll: false });
          return;
        }
      }
    }, 0);
  let result: unknown;
  try {
    result = action();
  } finally {
    if (result instanceof Promise) void result.finally(settle);
    else settle();
  }
}
