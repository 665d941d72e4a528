// The Trailer List's order, kept outside the list so that the dwell counts
// of the summary can open it sorted by dwell.
import { useSyncExternalStore } from 'react';

export type TrailerListOrder = 'list' | 'dwell';

let order: TrailerListOrder = 'list';
const listeners = new Set<() => void>();

export function setTrailerListOrder(next: TrailerListOrder): void {
  if (next === order) return;
  order = next;
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTrailerListOrder(): TrailerListOrder {
  return useSyncExternalStore(subscribe, () => order);
}
