// Dragging trailers on the map: a small state machine per drag (idle →
// pressed → dragging → released or cancelled) that plugs into the map view
// as its trailer block behaviour, the drop-target outline of the position
// under the pointer, and, after the map, the drag help line, what the last
// drop came to, and the preview that follows the pointer. A release hands the drop to the trailer work's
// one move routine; the rules of each step are the plain checks of
// dropChecks.ts. A finger picks a trailer up only after resting on it
// (touchHold.ts); until then its press belongs to the map, which pans or
// pinches, so its events are left to bubble to the canvas.
import { useEffect, useMemo, useState, type PointerEvent } from 'react';
import { positionIdOf } from '../hitTest';
import { mapViewport, positionBox } from '../keepFocus';
import { positionsOfYard, type YardPosition } from '../layoutModel';
import { useCoarsePointer } from '../useCoarsePointer';
import type { TrailerBlockBehaviour } from '../PositionBox';
import type { Trailer } from '../../operations/records';
import { useCapabilities, useDashboardState, useSession } from '../../operations/sessionContext';
import { EchoLine } from '../../operations/StatusLine';
import { saidOnMap } from '../../operations/trailerOperations/trailerWork';
import { useTrailerWork, useTrailerWorkState } from '../../operations/trailerOperations/useTrailerWork';
import { dropTargetTone, hasMoved, mayStartDrag, PREVIEW_OFFSET_PX, type ScreenPoint } from './dropChecks';
import { HOLD_TO_DRAG_MS, holdStep, type HoldEvent, type TouchHold } from './touchHold';
import {
  carryKeyAction,
  carryStatus,
  KEYBOARD_MOVE_HINT,
  nearestSpot,
  openSpots,
  spotToward,
  stepSpot,
} from './keyboardMove';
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

/** The same help where the pointer is a finger, which picks a trailer up by resting on it. */
export const TOUCH_DRAG_HELP =
  'Press and hold a trailer, then drag it onto an open parking or dock spot to move it. Swipe to pan the map and pinch to zoom. You can also use Move Trailer below.';

/** The position under a screen point; the preview never catches the pointer, so it is never the hit. */
function targetAt(point: ScreenPoint): string | null {
  return positionIdOf(document.elementFromPoint?.(point.x, point.y) ?? null) || null;
}

const point = (event: PointerEvent<HTMLElement>): ScreenPoint => ({ x: event.clientX, y: event.clientY });

/** The trailer's block wherever the trailer now stands, else the map: focus after a move. */
function focusTrailer(trailerId: string) {
  setTimeout(() => {
    const block = document.querySelector<HTMLElement>(
      `.map-viewport [data-trailer-id="${trailerId.replace(/["\\]/g, '\\$&')}"]`,
    );
    if (block) block.focus({ preventScroll: true });
    else if (document.activeElement === document.body || !document.activeElement) mapViewport()?.focus();
  }, 0);
}

/** What the last drop came to (a refusal, the move, its failure), right under the map where the trailer was dropped. */
function DropMessage() {
  const { messages, messageTones } = useDashboardState();
  const { said } = useTrailerWorkState();
  return (
    <EchoLine
      text={saidOnMap(said, messages.main)}
      tone={messageTones.main ?? 'info'}
      className="drop-message"
    />
  );
}

export function useTrailerDrag() {
  const session = useSession();
  const work = useTrailerWork();
  const { layoutEditorOpen } = useDashboardState();
  const { canOperateTrailers } = useCapabilities();
  const [drag, setDrag] = useState<TrailerDrag | null>(null);
  const [carry, setCarry] = useState<KeyboardCarry | null>(null);
  const interactive = canOperateTrailers && !layoutEditorOpen;
  const coarse = useCoarsePointer();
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
    const own = (event: PointerEvent<HTMLElement>) =>
      current !== null && current.pointerId === event.pointerId;
    // A finger resting on a trailer, not yet a drag. The canvas holds the
    // pointer meanwhile (it pans), so its moves are watched on the window.
    let resting: {
      hold: TouchHold;
      trailer: Trailer;
      element: HTMLElement;
      timer: ReturnType<typeof setTimeout>;
      stop: () => void;
    } | null = null;
    const stopResting = () => {
      if (!resting) return;
      clearTimeout(resting.timer);
      resting.stop();
      resting = null;
    };
    const pickUp = () => {
      const rested = resting!;
      stopResting();
      if (current || !rested.element.isConnected || !mayStartDrag(work.dragGate(), false, 0)) return;
      try {
        // Takes the finger over from the canvas, whose pan ends where it stands.
        rested.element.setPointerCapture(rested.hold.pointerId);
      } catch {
        return; // the finger is gone
      }
      rested.element.focus({ preventScroll: true });
      session.selectMapTrailer(rested.trailer.id);
      navigator.vibrate?.(15);
      const at = rested.hold.last;
      update({
        trailer: rested.trailer,
        pointerId: rested.hold.pointerId,
        press: at,
        now: at,
        moved: false,
        targetId: null,
      });
    };
    const startResting = (event: PointerEvent<HTMLElement>, trailer: Trailer) => {
      const element = event.currentTarget;
      const hold: TouchHold = { pointerId: event.pointerId, press: point(event), last: point(event) };
      const follow = (holdEvent: HoldEvent) => {
        if (!resting) return;
        const step = holdStep(resting.hold, holdEvent);
        if (step.kind === 'waiting') {
          resting.hold = step.hold;
          return;
        }
        const tapped = resting.trailer;
        stopResting();
        if (step.kind === 'tap') session.selectMapTrailer(tapped.id);
      };
      const at = (e: globalThis.PointerEvent) => ({ x: e.clientX, y: e.clientY });
      const onMove = (e: globalThis.PointerEvent) =>
        follow({ kind: 'move', pointerId: e.pointerId, point: at(e) });
      const onUp = (e: globalThis.PointerEvent) =>
        follow({ kind: 'up', pointerId: e.pointerId, point: at(e) });
      const onCancel = (e: globalThis.PointerEvent) => follow({ kind: 'cancel', pointerId: e.pointerId });
      const onDown = (e: globalThis.PointerEvent) => {
        if (e.pointerId !== hold.pointerId) follow({ kind: 'otherFinger' });
      };
      window.addEventListener('pointermove', onMove, true);
      window.addEventListener('pointerup', onUp, true);
      window.addEventListener('pointercancel', onCancel, true);
      window.addEventListener('pointerdown', onDown, true);
      const stop = () => {
        window.removeEventListener('pointermove', onMove, true);
        window.removeEventListener('pointerup', onUp, true);
        window.removeEventListener('pointercancel', onCancel, true);
        window.removeEventListener('pointerdown', onDown, true);
      };
      resting = { hold, trailer, element, timer: setTimeout(pickUp, HOLD_TO_DRAG_MS), stop };
    };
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
        if (event.pointerType === 'touch') {
          // Not stopped: the canvas pans or pinches unless the finger rests.
          if (!current && !resting) startResting(event, trailer);
          return;
        }
        event.stopPropagation();
        event.preventDefault();
        event.currentTarget.focus();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        session.selectMapTrailer(trailer.id);
        update({
          trailer,
          pointerId: event.pointerId,
          press: point(event),
          now: point(event),
          moved: false,
          targetId: null,
        });
      },
      onPointerMove(event) {
        if (!own(event)) return;
        event.stopPropagation();
        const now = point(event);
        update({
          ...current!,
          now,
          moved: hasMoved(current!.moved, current!.press, now),
          targetId: targetAt(now),
        });
      },
      onPointerUp(event) {
        if (!own(event)) return;
        // The canvas still counts a finger it saw go down; it must see it lift too.
        if (event.pointerType !== 'touch') event.stopPropagation();
        const ended = current!;
        update(null);
        if (event.currentTarget.hasPointerCapture?.(event.pointerId))
          event.currentTarget.releasePointerCapture(event.pointerId);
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
          choose(
            nearestSpot(
              positions.find((p) => p.id === trailer.positionId),
              spots,
            ),
          );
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
      targetId
        ? (position: YardPosition) =>
            position.id === targetId ? { dropTarget: dropTargetTone(position) } : {}
        : undefined,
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
      {interactive && <p className="drag-help">{coarse ? TOUCH_DRAG_HELP : DRAG_HELP}</p>}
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
