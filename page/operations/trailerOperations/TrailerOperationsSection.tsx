// The "Trailer Operations" section of the Yard tab: the current yard's
// trailers as cards in two groups (in the yard, and shipped out), with the
// main message at its foot. Long groups are put on screen in steps, and the
// cards of newly read lists in a render of their own after the map's (a
// deferred value, which React renders in slices that leave the page free).
//
// Nothing moves under the pointer because of the user's own action: while
// an operation started on a card runs and its results come in, the page is
// scrolled so that the pressed card's place stays where it was on screen
// (cards added above it, a returned trailer say, would push it down), and a
// card whose trailer leaves its group leaves a held place of its height
// (heldPlaces.ts). The browser's own scroll anchoring is off here, so the
// two never correct the same change twice.
import {
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent,
} from 'react';
import { trailerGroups, type YardView } from '../dashboardModel';
import { activeCustomers } from '../customers';
import { EchoLine, MessageLine } from '../StatusLine';
import { useCapabilities, useDashboardState, useYardView } from '../sessionContext';
import { useRevealLimit } from '../useRevealLimit';
import type { Trailer } from '../records';
import { cardSlots, heldPlaceLine, holdDeparted, type HeldPlace } from './heldPlaces';
import { TrailerCard } from './TrailerCard';
import { cardView } from './trailerCards';
import { saidOnCard } from './trailerWork';
import { useTrailerWorkState } from './useTrailerWork';
import './trailerOperations.css';

/** Cards are tall and carry drop-downs; a few screens' worth at a time is plenty. */
const CARD_STEP = 24;

const IN_YARD = 'In Yard / Available';
const SHIPPED_OUT = 'Left Yard / Shipped Out';

/** Where the pressed card's place was on screen when its operation started. */
interface PlaceAnchor {
  trailerId: string;
  /** Viewport top, CSS pixels. */
  top: number;
}

/** The element of a trailer's place in `root`: its held place if it has one, else its card. */
function placeElement(root: Element | null, trailerId: string): Element | null {
  if (!root) return null;
  for (const selector of ['[data-held-id]', '[data-trailer-id]']) {
    for (const element of root.querySelectorAll<HTMLElement>(selector)) {
      if ((element.dataset.heldId ?? element.dataset.trailerId) === trailerId) return element;
    }
  }
  return null;
}

/** Scrolls by how far `element` has moved from `top`, so it stands there again. */
function keepOnScreen(element: Element | null, top: number): void {
  if (!element) return;
  const delta = element.getBoundingClientRect().top - top;
  if (Math.abs(delta) >= 1) window.scrollBy(0, delta);
}

export function TrailerOperationsSection() {
  const { trailersLoading } = useDashboardState();
  const { busyTrailerId } = useTrailerWorkState();
  const current = useYardView();
  const view = useDeferredValue(current);
  // Until the first cards are rendered the section says it is loading (not
  // that there are none); later changes keep the cards shown until their own
  // render is done, so nothing flickers.
  const loading = trailersLoading || (view.yardTrailers.length === 0 && current.yardTrailers.length > 0);
  const { yardTrailers, index } = view;
  const groups = useMemo(() => trailerGroups(yardTrailers, index), [yardTrailers, index]);
  const section = useRef<HTMLElement>(null);

  // The pressed card's place, kept on screen until its operation and the re-render after it are done.
  const anchor = useRef<PlaceAnchor | null>(null);
  const settled = busyTrailerId === '' && view === current;
  useLayoutEffect(() => {
    const pressed = anchor.current;
    if (!pressed) return;
    keepOnScreen(placeElement(section.current, pressed.trailerId), pressed.top);
    if (settled) anchor.current = null;
  });
  // The user's own scrolling wins.
  useEffect(() => {
    const release = () => (anchor.current = null);
    const options = { passive: true, capture: true } as const;
    window.addEventListener('wheel', release, options);
    window.addEventListener('touchmove', release, options);
    window.addEventListener('keydown', release, options);
    return () => {
      window.removeEventListener('wheel', release, options);
      window.removeEventListener('touchmove', release, options);
      window.removeEventListener('keydown', release, options);
    };
  }, []);

  // Held places go when the pointer leaves the section; what the user sees stays where it is.
  const [heldGeneration, setHeldGeneration] = useState(0);
  const collapseAnchor = useRef<{ element: Element; top: number } | null>(null);
  function leave(event: PointerEvent<HTMLElement>) {
    // A touch pointer leaves after every tap: held places stay until the yard changes.
    if (event.pointerType === 'touch' || !section.current?.querySelector('[data-held-id]')) return;
    const shown = [...section.current.querySelectorAll('[data-trailer-id]')].find(
      (element) => element.getBoundingClientRect().bottom > 0,
    );
    collapseAnchor.current = shown ? { element: shown, top: shown.getBoundingClientRect().top } : null;
    setHeldGeneration((generation) => generation + 1);
  }
  useLayoutEffect(() => {
    const kept = collapseAnchor.current;
    collapseAnchor.current = null;
    if (kept) keepOnScreen(kept.element, kept.top);
  }, [heldGeneration]);

  const onPress = (trailerId: string, top: number) => (anchor.current = { trailerId, top });
  const groupOf = (trailers: Trailer[]) => new Set(trailers.map((trailer) => trailer.id));
  const inYardIds = useMemo(() => groupOf(groups.inYard), [groups.inYard]);
  const shippedOutIds = useMemo(() => groupOf(groups.shippedOut), [groups.shippedOut]);

  return (
    <section
      ref={section}
      className="dash-panel trailer-operations"
      aria-labelledby="trailer-operations-heading"
      onPointerLeave={leave}
    >
      <div className="section-heading">
        <h2 id="trailer-operations-heading">Trailer Operations</h2>
        <p>Assign, check in, change load status, or move trailers</p>
      </div>
      {loading && <p className="muted-line">Loading trailers...</p>}
      <CardGroup
        title={IN_YARD}
        trailers={groups.inYard}
        view={view}
        empty="No trailers currently in yard operations."
        loading={loading}
        heldGeneration={heldGeneration}
        elsewhere={(id) => (shippedOutIds.has(id) ? SHIPPED_OUT : null)}
        onPress={onPress}
      />
      <CardGroup
        title={SHIPPED_OUT}
        line="Trailers checked out of the yard. Their customer, driver, and shipment notes remain in assignment history."
        trailers={groups.shippedOut}
        view={view}
        empty="No trailers currently shipped out."
        loading={loading}
        heldGeneration={heldGeneration}
        elsewhere={(id) => (inYardIds.has(id) ? IN_YARD : null)}
        onPress={onPress}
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
  /** Held places of an older generation are gone. */
  heldGeneration: number;
  /** The other group's title when the trailer is there now, else null. */
  elsewhere(trailerId: string): string | null;
  /** An operation started on a card of this group; `top` is where its card stands on screen. */
  onPress(trailerId: string, top: number): void;
}

function CardGroup({
  title,
  line,
  trailers,
  view: yardView,
  empty,
  loading,
  heldGeneration,
  elsewhere,
  onPress,
}: CardGroupProps) {
  const can = useCapabilities();
  const { yardPositions, yardPositionsById, index } = yardView;
  const work = useTrailerWorkState();
  const {
    notesEdits,
    switching,
    yards,
    customers,
    drivers,
    currentYardId,
    mapSelectedTrailerId,
    messages,
    messageTones,
  } = useDashboardState();
  const yardCount = yards.length;
  const offered = useMemo(() => activeCustomers(customers), [customers]);
  // Another yard is another list; a re-read of the same yard keeps the cards scrolled to.
  const [limit, sentinel] = useRevealLimit(currentYardId, CARD_STEP);
  const shown = useMemo(() => trailers.slice(0, limit), [trailers, limit]);
  const views = useMemo(
    () =>
      new Map(
        shown.map((trailer) => [trailer.id, cardView(trailer, index, yardPositionsById, can, yardCount)]),
      ),
    [shown, index, yardPositionsById, can, yardCount],
  );
  const shownIds = useMemo(() => shown.map((trailer) => trailer.id), [shown]);

  // Held places belong to one yard and one generation (see the section).
  const heldKey = `${currentYardId}\n${heldGeneration}`;
  const [heldState, setHeldState] = useState<{ key: string; places: readonly HeldPlace[] }>({
    key: heldKey,
    places: [],
  });
  const pressed = useRef<{ key: string; place: HeldPlace } | null>(null);
  // Another yard, or held places let go: the last press no longer holds anything.
  if (heldState.key !== heldKey) pressed.current = null;
  const current = heldState.key === heldKey ? heldState.places : [];
  const places = holdDeparted(
    current,
    pressed.current?.key === heldKey ? pressed.current.place : null,
    shownIds,
  );
  // Kept at once, in this render, so the departed card's place is never left empty for a frame.
  if (places !== heldState.places || heldState.key !== heldKey) setHeldState({ key: heldKey, places });
  const slots = cardSlots(shownIds, places);

  const cards = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const id = work.busyTrailerId;
    // A drop is made on the map, where the pointer is: the cards may move freely then.
    if (!id || !views.has(id) || work.moveInFlight) return;
    const element = placeElement(cards.current, id);
    if (!element) return;
    const box = element.getBoundingClientRect();
    const unit = views.get(id)!.trailer.unitNumber || id;
    const at = slots.findIndex((slot) => slot.kind === 'card' && slot.trailerId === id);
    pressed.current = { key: heldKey, place: { trailerId: id, unit, index: at, height: box.height } };
    onPress(id, box.top);
    // Measured once per press: the list changing under a running operation is what the measure is kept for.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per press, on purpose (above)
  }, [work.busyTrailerId]);

  const headingId = `group-${title.replace(/\W+/g, '-').toLowerCase()}`;
  const tone = messageTones.main ?? 'info';
  return (
    <section className="card-group" aria-labelledby={headingId}>
      <h3 id={headingId}>
        {title} ({trailers.length})
      </h3>
      {line && <p className="muted-line">{line}</p>}
      {trailers.length === 0 && !loading && places.length === 0 && <p className="muted-line">{empty}</p>}
      <div className="trailer-cards" ref={cards}>
        {slots.map((slot) => {
          if (slot.kind === 'held') {
            const { place } = slot;
            return (
              <article
                key={`held-${place.trailerId}`}
                className="trailer-card trailer-card--held"
                data-held-id={place.trailerId}
                aria-label={`${place.unit} (left this list)`}
                style={{ minHeight: place.height }}
              >
                <h4>{place.unit}</h4>
                <p className="muted-text">{heldPlaceLine(elsewhere(place.trailerId))}</p>
                <EchoLine
                  text={saidOnCard(work.said, messages.main, place.trailerId)}
                  tone={tone}
                  className="card-message"
                />
              </article>
            );
          }
          const id = slot.trailerId;
          const view = views.get(id)!;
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
              saidTone={tone}
            />
          );
        })}
      </div>
      {trailers.length > limit && <div ref={sentinel} className="reveal-sentinel" />}
    </section>
  );
}
