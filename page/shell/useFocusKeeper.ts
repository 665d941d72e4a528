// The focus keeper (focusKeeper.ts) for one component's root element: the
// returned ref goes on the root, and the keeper lives as long as the root.
import { useEffect, useRef } from 'react';
import { keepFocus, type FocusKeeperOptions } from './focusKeeper';

export interface FocusKeeperSettings extends Omit<FocusKeeperOptions, 'landing'> {
  /** Where focus goes when nothing nearer is left, found inside the root. */
  landing: (root: HTMLElement) => HTMLElement | null;
}

export function useFocusKeeper<T extends HTMLElement>(settings: FocusKeeperSettings) {
  const root = useRef<T>(null);
  // The settings of the first render hold for the root's life.
  const first = useRef(settings);
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    const { landing, ...options } = first.current;
    return keepFocus(element, { ...options, landing: () => landing(element) });
  }, []);
  return root;
}
