// Dragging trailers on the map: a small state machine per drag (idle →
// pressed → dragging → released or cancelled) that plugs into the map view
// as its trailer block behaviour, the drop-target outline of the position
// under the pointer, and, after the map, the drag help line, what the last
// drop came to, and the preview that follows the pointer. A release hands the drop to the trailer work's
// one move routine; the rules of each step are the plain checks of
// dropChecks.ts.
import { useEffect, useMemo, useState, type PointerEvent } from 'react';
import { positionIdOf } from '../hitTest';
import { mapViewport, positionBox } from '../keepFocus';
import { positionsOfYard, type YardPosition } from '../layoutModel';
import type { TrailerBlockBehaviour } from '../PositionBox';
import type { Trailer } from '../../operations/records';
import { useCapabilities, useDashboardState, useSession } from '../../operations/sessionContext';
import { EchoLine } from '../../operations/StatusLine';
import { saidOnMap } from '../../operations/trailerOperations/trailerWork';
import { useTrailerWork, useTrailerWorkState } from '../../operations/trailerOperations/useTrailerWork';
import { dropTargetTone, hasMoved, mayStartDrag, PREVIEW_OFFSET_PX, type ScreenPoint } from './dropChecks';
import { carryKeyAction, carryStatus, KEYBOARD_MOVE_HINT, nearestSpot, openSpots, spotToward, stepSpot } from './keyboardMove';
import './moves.css';

interface TrailerDrag {
  trailer: Trailer;
  pointerId: number;
  press: ScreenPoint;
  now: ScreenPoint;
  moved: boolean;
  /** The position under the pointer, or null. */
  targetId: string | null;
}

/** A trailer picked up from the keyboard, and the open spot chosen for it ('' when there is none). */
interface KeyboardCarry {
  trailer: Trailer;
  spotId: string;
}

const KEYBOARD_HINT_ID = 'trailer-keyboard-move-hint';

export const DRAG_HELP =
  'Drag a trailer onto an open parking or dock spot to move it. Press Escape to cancel. You can also use Move Trailer below.';

/** The position under a screen point; the preview never catches the pointer, so it is never the hit. */
function targetAt(point: ScreenPoint): string | null {
  return positionIdOf(document.elementFromPoint?.(point.x, point.y) ?? null) || null;
}

const point = (event: PointerEvent<HTMLElement>): ScreenPoint => ({ x: event.clientX, y: event.clientY });

/** The trailer's block wherever the trailer now stands, else the map: focus after a move. */
function focusTrailer(trailerId: string) {
  setTimeout(() => {
    const block = document.querySelector<HTMLElement>(`.map-viewport [data-trailer-id="${trailerId.replace(/["\\]/g, '\\$&')}"]`);
    if (block) block.focus({ preventScroll: true });
    else if (document.activeElement === document.body || !document.activeElement) mapViewport()?.focus();
  }, 0);
}

/** What the last drop came to (a refusal, the move, its failure), right under the map where the trailer was dropped. */
function DropMessage() {
  const { messages, messageTones } = useDashboardState();
  const { said } = useTrailerWorkState();
  return <EchoLine text={saidOnMap(said, messages.main)} tone={messageTones.main ?? 'info'} className="drop-message" />;
}

export function useTrailerDrag() {
  const session = useSession();
  const work = useTrailerWork();
  const { layoutEditorOpen } = useDashboardState();
  const { canOperateTrailers } = useCapabilities();
  const [drag, setDrag] = useState<TrailerDrag | null>(null);
  const [carry, setCarry] = useState<KeyboardCarry | null>(null);
  const interactive = canOperateTrailers && !layoutEditorOpen;
  // Live re-reads of the map wait while a trailer is held, so the map does not redraw under the pointer.
  const dragging = drag !== null || carry !== null;
  useEffect(() => (dragging ? session.holdLiveReads() : undefined), [dragging, session]);

  const behaviour = useMemo<TrailerBlockBehaviour>(() => {
    // The current drag, read by the handlers between renders.
    let current: TrailerDrag | null = null;
    const update = (next: TrailerDrag | null) => {
      current = next;
      setDrag(next);
    };
    const own = (event: PointerEvent<HTMLElement>) => current !== null && current.pointerId === event.pointerId;
    let carried: KeyboardCarry | null = null;
    const updateCarry = (next: KeyboardCarry | null) => {
      carried = next;
      setCarry(next);
    };
    const yardPositions = () => {
      const state = session.getState();
      return positionsOfYard(state.positions, state.currentYardId);
    };
    const choose = (spotId: string) => {
      updateCarry({ ...carried!, spotId });
      // The chosen spot may lie outside the view.
      setTimeout(() => positionBox(spotId)?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' }), 0);
    };
    const dropCarried = async () => {
      const { trailer, spotId } = carried!;
      updateCarry(null);
      await work.drop(trailer, spotId || null);
      focusTrailer(trailer.id);
    };
    return {
      interactive,
      describedBy: interactive ? KEYBOARD_HINT_ID : undefined,
      onPointerDown(event, trailer) {
        // A trailer shown on a spot is in the yard; a shipped-out one has no spot to be drawn on.
        if (!mayStartDrag(work.dragGate(), false, event.button)) return;
        event.stopPropagation();
        event.preventDefault();
        event.currentTarget.focus();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        session.selectMapTrailer(trailer.id);
        update({ trailer, pointerId: event.pointerId, press: point(event), now: point(event), moved: false, targetId: null });
      },
      onPointerMove(event) {
        if (!own(event)) return;
        event.stopPropagation();
        const now = point(event);
        update({ ...current!, now, moved: hasMoved(current!.moved, current!.press, now), targetId: targetAt(now) });
      },
      onPointerUp(event) {
        if (!own(event)) return;
        event.stopPropagation();
        const ended = current!;
        update(null);
        if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
        if (!ended.moved) return;
        void work.drop(ended.trailer, targetAt(point(event))).then(() => focusTrailer(ended.trailer.id));
      },
      onPointerCancel(event) {
        if (own(event)) update(null);
      },
      onLostPointerCapture(event) {
        if (own(event)) update(null);
      },
      onKeyDown(event, trailer) {
        if (event.key === 'Escape' && current) {
          update(null);
          return;
        }
        const action = carryKeyAction(event, carried !== null && carried.trailer.id === trailer.id);
        if (!action) return;
        event.preventDefault();
        event.stopPropagation();
        if (action.kind === 'pickUp') {
          session.selectMapTrailer(trailer.id);
          // A trailer that may not be dragged now is only selected, as a press would.
          if (current || !mayStartDrag(work.dragGate(), false, 0)) return;
          const positions = yardPositions();
          const spots = openSpots(positions);
          updateCarry({ trailer, spotId: '' });
          choose(nearestSpot(positions.find((p) => p.id === trailer.positionId), spots));
          return;
        }
        if (action.kind === 'cancel') {
          updateCarry(null);
          return;
        }
        if (action.kind === 'drop') {
          void dropCarried();
          return;
        }
        const positions = yardPositions();
        const spots = openSpots(positions);
        const chosen = carried!.spotId;
        if (action.kind === 'step') {
          choose(stepSpot(spots, chosen, action.by));
          return;
        }
        const from = positions.find((p) => p.id === (chosen || trailer.positionId));
        if (from) choose(spotToward(from, spots, action.direction));
      },
      onBlur(_event, trailer) {
        // Focus left the block (a click elsewhere): the carried trailer is put back.
        if (carried?.trailer.id === trailer.id) updateCarry(null);
      },
    };
  }, [interactive, session, work]);

  // The spot under a moved drag, or the spot chosen for a carried trailer, is outlined.
  const targetId = drag?.moved ? drag.targetId : carry?.spotId || null;
  const decorate = useMemo(
    () =>
      targetId ? (position: YardPosition) => (position.id === targetId ? { dropTarget: dropTargetTone(position) } : {}) : undefined,
    [targetId],
  );
  // The map changes under a carried trailer only through this page's own moves; if the carried trailer goes, so does the carry.
  useEffect(() => {
    if (!interactive) setCarry(null);
  }, [interactive]);
  const carriedSpotName = carry?.spotId
    ? session.getState().positions.find((p) => p.id === carry.spotId)?.name
    : undefined;

  const afterMap = (
    <>
      {interactive && <p className="drag-help">{DRAG_HELP}</p>}
      {interactive && (
        <p className="drag-help" id={KEYBOARD_HINT_ID}>
          {KEYBOARD_MOVE_HINT}
        </p>
      )}
      <p className="keyboard-move-status" aria-live="polite">
        {carry ? carryStatus(carry.trailer.unitNumber, carriedSpotName) : ''}
      </p>
      <DropMessage />
      {drag?.moved && (
        <div
          className="trailer-drag-preview"
          aria-hidden="true"
          style={{ left: drag.now.x + PREVIEW_OFFSET_PX, top: drag.now.y + PREVIEW_OFFSET_PX }}
        >
          {drag.trailer.unitNumber}
        </div>
      )}
    </>
  );

  return { behaviour, decorate, afterMap };
}
