// How views reach the trailer work of their dashboard session.
import { useSyncExternalStore } from 'react';
import { useSession } from '../sessionContext';
import { trailerWorkOf, type TrailerWork, type TrailerWorkState } from './trailerWork';

export function useTrailerWork(): TrailerWork {
  return trailerWorkOf(useSession());
}

export function useTrailerWorkState(): TrailerWorkState {
  const work = useTrailerWork();
  return useSyncExternalStore(work.subscribe, work.getState);
}
