// The "Trailer Operations" section of the Yard tab: the current yard's
// trailers as cards in two groups (in the yard, and shipped out), with the
// main message at its foot. Long groups are put on screen in steps, and the
// cards of newly read lists in a render of their own after the map's (a
// deferred value, which React renders in slices that leave the page free).
import { useDeferredValue, useMemo } from 'react';
import { trailerGroups, type YardView } from '../dashboardModel';
import { activeCustomers } from '../customers';
import { MessageLine } from '../StatusLine';
import { useCapabilities, useDashboardState, useYardView } from '../sessionContext';
import { useRevealLimit } from '../useRevealLimit';
import type { Trailer } from '../records';
import { TrailerCard } from './TrailerCard';
import { cardView } from './trailerCards';
import { saidOnCard } from './trailerWork';
import { useTrailerWorkState } from './useTrailerWork';
import './trailerOperations.css';

/** Cards are tall and carry drop-downs; a few screens' worth at a time is plenty. */
const CARD_STEP = 24;

export function TrailerOperationsSection() {
  const { trailersLoading } = useDashboardState();
  const current = useYardView();
  const view = useDeferredValue(current);
  // Until the first cards are rendered the section says it is loading (not
  // that there are none); later changes keep the cards shown until their own
  // render is done, so nothing flickers.
  const loading = trailersLoading || (view.yardTrailers.length === 0 && current.yardTrailers.length > 0);
  const { yardTrailers, index } = view;
  const groups = useMemo(() => trailerGroups(yardTrailers, index), [yardTrailers, index]);
  return (
    <section className="dash-panel trailer-operations" aria-labelledby="trailer-operations-heading">
      <div className="section-heading">
        <h2 id="trailer-operations-heading">Trailer Operations</h2>
        <p>Assign, check in, change load status, or move trailers</p>
      </div>
      {loading && <p className="muted-line">Loading trailers...</p>}
      <CardGroup
        title="In Yard / Available"
        trailers={groups.inYard}
        view={view}
        empty="No trailers currently in yard operations."
        loading={loading}
      />
      <CardGroup
        title="Left Yard / Shipped Out"
        line="Trailers checked out of the yard. Their customer, driver, and shipment notes remain in assignment history."
        trailers={groups.shippedOut}
        view={view}
        empty="No trailers currently shipped out."
        loading={loading}
      />
      <MessageLine slot="main" />
    </section>
  );
}

interface CardGroupProps {
  title: string;
  line?: string;
  trailers: Trailer[];
  /** The yard view the groups were made from. */
  view: YardView;
  empty: string;
  loading: boolean;
}

function CardGroup({ title, line, trailers, view: yardView, empty, loading }: CardGroupProps) {
  const can = useCapabilities();
  const { yardPositions, yardPositionsById, index } = yardView;
  const work = useTrailerWorkState();
  const { notesEdits, switching, yards, customers, drivers, currentYardId, mapSelectedTrailerId, messages, messageTones } =
    useDashboardState();
  const yardCount = yards.length;
  const offered = useMemo(() => activeCustomers(customers), [customers]);
  // Another yard is another list; a re-read of the same yard keeps the cards scrolled to.
  const [limit, sentinel] = useRevealLimit(currentYardId, CARD_STEP);
  const views = useMemo(
    () => trailers.slice(0, limit).map((trailer) => cardView(trailer, index, yardPositionsById, can, yardCount)),
    [trailers, limit, index, yardPositionsById, can, yardCount],
  );
  const headingId = `group-${title.replace(/\W+/g, '-').toLowerCase()}`;
  return (
    <section className="card-group" aria-labelledby={headingId}>
      <h3 id={headingId}>
        {title} ({trailers.length})
      </h3>
      {line && <p className="muted-line">{line}</p>}
      {trailers.length === 0 && !loading && <p className="muted-line">{empty}</p>}
      <div className="trailer-cards">
        {views.map((view) => {
          const id = view.trailer.id;
          return (
            <TrailerCard
              key={id}
              view={view}
              busy={switching || work.busyTrailerId === id}
              switching={switching}
              notesEdit={notesEdits[id]}
              notesMessage={work.notesMessages[id] ?? ''}
              notesSaving={work.notesSavingId === id}
              anyNotesSaving={work.notesSavingId !== ''}
              assignForm={work.assignForms[id]}
              assignSearch={work.assignSearches[id] ?? ''}
              moveCustomer={work.moveCustomers[id] ?? ''}
              moveSearch={work.moveSearches[id] ?? ''}
              moveDestination={work.moveDestinations[id] ?? ''}
              transferDestination={work.transferDestinations[id] ?? ''}
              selectedOnMap={mapSelectedTrailerId === id}
              customers={offered}
              allCustomers={customers}
              drivers={drivers}
              yards={yards}
              currentYardId={currentYardId}
              yardPositions={yardPositions}
              saidText={saidOnCard(work.said, messages.main, id)}
              saidTone={messageTones.main ?? 'info'}
            />
          );
        })}
      </div>
      {trailers.length > limit && <div ref={sentinel} className="reveal-sentinel" />}
    </section>
  );
}
