// The Yard tab: for now the "Trailer Operations" section's frame with the
// main message at its foot; the map and the trailer cards go here.
import { MessageLine } from './StatusLine';
import { useDashboardState } from './sessionContext';

export function YardTab() {
  const { trailersLoading } = useDashboardState();
  return (
    <section className="dash-panel">
      <div className="section-heading">
        <h2>Trailer Operations</h2>
        <p>Assign, check in, change load status, or move trailers</p>
      </div>
      {trailersLoading && <p className="muted-line">Loading trailers...</p>}
      <MessageLine slot="main" />
    </section>
  );
}
