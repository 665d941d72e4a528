// The six summary cards of the current yard (assignments: whole organization),
// then the current yard's dwell counts.
import type { SummaryCounts } from './dataModel';
import { useYardView } from './sessionContext';
import { DwellSummary } from './dwell/DwellSummary';

const CARDS: ReadonlyArray<[keyof SummaryCounts, string]> = [
  ['totalTrailers', 'Total Trailers'],
  ['available', 'Available'],
  ['empty', 'Empty'],
  ['loaded', 'Loaded'],
  ['activeAssignments', 'Active Assignments'],
  ['openPositions', 'Open Positions'],
];

const numbers = new Intl.NumberFormat();

export function SummaryCards() {
  const { counts } = useYardView();
  return (
    <section className="summary-cards" aria-label="Summary">
      {CARDS.map(([key, label]) => (
        <div key={key} className="summary-card">
          <span className="summary-label">{label}</span>
          <strong className="summary-count">{numbers.format(counts[key])}</strong>
        </div>
      ))}
      <DwellSummary />
    </section>
  );
}
