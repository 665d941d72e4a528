// When an in-yard trailer arrived and with which carrier, from its open visit:
// one line for the trailer card and the trailer list. Trailers without an
// open visit (shipped out, or not yet read) show nothing.
import { useDashboardState } from '../sessionContext';
import { arrivalText, openVisitsByTrailer, type YardVisit } from './gate';
import './arrivalLine.css';

// The open visits of the list last read, made once per read for every line that shows one.
const madeMaps = new WeakMap<readonly YardVisit[], Map<string, YardVisit>>();

function openVisits(visits: readonly YardVisit[]): Map<string, YardVisit> {
  let map = madeMaps.get(visits);
  if (!map) {
    map = openVisitsByTrailer(visits);
    madeMaps.set(visits, map);
  }
  return map;
}

export function ArrivalLine({
  trailerId,
  className,
  paragraph = false,
  fallback,
}: {
  trailerId: string;
  className: string;
  paragraph?: boolean;
  /** Shown without an open visit; nothing by default. */
  fallback?: string;
}) {
  const { visits } = useDashboardState();
  const visit = openVisits(visits).get(trailerId);
  if (!visit) return fallback ?? null;
  const text = arrivalText(visit);
  return paragraph ? <p className={className}>{text}</p> : <span className={className}>{text}</span>;
}
