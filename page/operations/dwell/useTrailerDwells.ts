// The dwell of every in-yard trailer, from the open visits and the yards'
// limits as last read and the minute clock: made once per change or tick and
// shared by the cards, the list and the map.
import { openVisitsByTrailer } from '../gate/gate';
import { useDashboardState } from '../sessionContext';
import { trailerDwells, yardLimits, type TrailerDwell } from './dwell';
import { useMinuteClock } from './minuteClock';

let made: { visits: unknown; yards: unknown; now: number; dwells: Map<string, TrailerDwell> } | undefined;

export function useTrailerDwells(): ReadonlyMap<string, TrailerDwell> {
  const { visits, yards } = useDashboardState();
  const now = useMinuteClock();
  if (!made || made.visits !== visits || made.yards !== yards || made.now !== now) {
    const yardsById = new Map(yards.map((yard) => [yard.id, yard]));
    const dwells = trailerDwells(
      openVisitsByTrailer(visits).values(),
      (yardId) => yardLimits(yardsById.get(yardId)),
      now,
    );
    made = { visits, yards, now, dwells };
  }
  return made.dwells;
}
