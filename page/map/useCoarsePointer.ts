// Whether the primary pointer is coarse (a finger on a tablet): the editor's
// handles are then drawn 44 px high and placed by the touch metrics. Follows
// the media query as it changes (a tablet docked to a mouse and back).
import { useSyncExternalStore } from 'react';

export const COARSE_POINTER_QUERY = '(pointer: coarse)';

function query(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(COARSE_POINTER_QUERY)
    : null;
}

function subscribe(listener: () => void): () => void {
  const list = query();
  list?.addEventListener?.('change', listener);
  return () => list?.removeEventListener?.('change', listener);
}

export function useCoarsePointer(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => query()?.matches ?? false,
    () => false,
  );
}
