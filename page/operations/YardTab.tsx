// The Yard tab: the yard map section at the top, then the "Trailer
// Operations" section's frame with the main message at its foot; the trailer
// cards go there.
import { useLayoutEditorMap } from '../map/editor/LayoutEditorView';
import { YardMapSection } from '../map/YardMapSection';
import { StatusLine } from './StatusLine';
import { useDashboardState } from './sessionContext';

export function YardTab() {
  const { trailersLoading, messages } = useDashboardState();
  const editor = useLayoutEditorMap();
  return (
    <>
      <YardMapSection {...editor} />
      <section className="dash-panel">
        <div className="section-heading">
          <h2>Trailer Operations</h2>
          <p>Assign, check in, change load status, or move trailers</p>
        </div>
        {trailersLoading && <p className="muted-line">Loading trailers...</p>}
        <StatusLine text={messages.main} />
      </section>
    </>
  );
}
