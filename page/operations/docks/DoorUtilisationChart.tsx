// The Door Utilisation report's chart: per door, the share of the range's
// hours booked and occupied, as two bars. Plain HTML, so it prints with the
// report paper.
import type { Cell } from '../../reports/reportModel';
import './docks.css';

export interface DoorShare {
  label: string;
  booked: number;
  occupied: number;
}

/** Per door (yard and door columns), the mean of the daily booked and occupied percentages. */
export function doorShares(rows: readonly Cell[][]): DoorShare[] {
  const sums = new Map<string, { booked: number; occupied: number; days: number }>();
  for (const row of rows) {
    const label = `${row[1]} · ${row[2]}`;
    const sum = sums.get(label) ?? { booked: 0, occupied: 0, days: 0 };
    sum.booked += Number(row[4]) || 0;
    sum.occupied += Number(row[6]) || 0;
    sum.days += 1;
    sums.set(label, sum);
  }
  return [...sums].map(([label, s]) => ({ label, booked: s.booked / s.days, occupied: s.occupied / s.days }));
}

const percent = (value: number) => `${Math.round(value)}%`;

export function DoorUtilisationChart({ rows }: { rows: readonly Cell[][] }) {
  const shares = doorShares(rows);
  if (shares.length === 0) return null;
  return (
    <figure className="door-chart" aria-label="Door utilisation chart">
      <figcaption>
        <span className="door-chart-key door-chart-key--booked" /> Booked{' '}
        <span className="door-chart-key door-chart-key--occupied" /> Occupied (share of the range's hours)
      </figcaption>
      {shares.map((share) => (
        <div
          key={share.label}
          className="door-chart-row"
          role="img"
          aria-label={`${share.label}: ${percent(share.booked)} booked, ${percent(share.occupied)} occupied`}
        >
          <span className="door-chart-label" title={share.label}>
            {share.label}
          </span>
          <span className="door-chart-bars">
            <span
              className="door-chart-bar door-chart-bar--booked"
              style={{ width: `${Math.min(100, share.booked)}%` }}
            />
            <span
              className="door-chart-bar door-chart-bar--occupied"
              style={{ width: `${Math.min(100, share.occupied)}%` }}
            />
          </span>
          <span className="door-chart-values">
            {percent(share.booked)} / {percent(share.occupied)}
          </span>
        </div>
      ))}
    </figure>
  );
}
