// The focus keeper (focusKeeper.ts) for one component's root element: the
// returned ref goes on the root, and the keeper lives as long as the root.
import { useEffect, useRef } from 'react';
import { keepFocus } from './focusKeeper';

export interface FocusKeeperSettings {
  scopeAttributes?: readonly string[];
  /** Where focus goes when nothing nearer is left, found inside the root. */
  landing: (root: HTMLElement) => HTMLElement | null;
}

export function useFocusKeeper<T extends HTMLElement>({ scopeAttributes, landing }: FocusKeeperSettings) {
  const root = useRef<T>(null);
  const settings = useRef({ scopeAttributes, landing });
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    return keepFocus(element, {
      scopeAttributes: settings.current.scopeAttributes,
      landing: () => settings.current.landing(element),
    });
  }, []);
  return root;
}
