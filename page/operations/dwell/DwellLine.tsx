// "In yard 2 d 4 h" on a trailer card or list row, with a mark past the
// yard's limits; nothing for a trailer without an open visit.
import { DWELL_STATE_LABELS } from './dwell';
import { useTrailerDwells } from './useTrailerDwells';
import './dwell.css';

export function DwellLine({ trailerId, paragraph = false }: { trailerId: string; paragraph?: boolean }) {
  const dwell = useTrailerDwells().get(trailerId);
  if (!dwell) return null;
  const Tag = paragraph ? 'p' : 'span';
  return (
    <Tag className={`dwell-line dwell-line--${dwell.state}`} data-dwell-state={dwell.state}>
      {dwell.state !== 'ok' && <span className="dwell-mark" aria-hidden="true" />}
      {dwell.text}
      {dwell.state !== 'ok' && <span className="dwell-state">{` · ${DWELL_STATE_LABELS[dwell.state]}`}</span>}
    </Tag>
  );
}
