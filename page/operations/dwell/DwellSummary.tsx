// Two summary cards: the current yard's trailers past the warning limit
// (those past the alert limit among them) and past the alert limit. Each
// opens the Trailer List, longest in the yard first.
import { useSession, useYardView } from '../sessionContext';
import { dwellCounts } from './dwell';
import { setTrailerListOrder } from './listOrder';
import { useTrailerDwells } from './useTrailerDwells';
import './dwell.css';

const numbers = new Intl.NumberFormat();

export function DwellSummary() {
  const session = useSession();
  const { yardTrailers } = useYardView();
  const dwells = useTrailerDwells();
  const counts = dwellCounts(
    yardTrailers.map((trailer) => trailer.id),
    dwells,
  );
  const open = () => {
    setTrailerListOrder('dwell');
    session.setTab('trailers');
  };
  return (
    <>
      {(
        [
          ['pastWarn', 'Past Warning Limit', 'warn'],
          ['pastAlert', 'Past Alert Limit', 'alert'],
        ] as const
      ).map(([key, label, state]) => (
        <button
          key={key}
          type="button"
          className={`summary-card summary-card--dwell summary-card--${counts[key] > 0 ? state : 'ok'}`}
          onClick={open}
        >
          {/* Named by what it shows (label and count), then what pressing it does. */}
          <span className="summary-label">{label}</span>{' '}
          <strong className="summary-count">{numbers.format(counts[key])}</strong>
          <span className="visually-hidden">. Show the Trailer List, longest in the yard first.</span>
        </button>
      ))}
    </>
  );
}
