// Dragging trailers on the map: a small state machine per drag (idle →
// pressed → dragging → released or cancelled) that plugs into the map view
// as its trailer block behaviour, the drop-target outline of the position
// under the pointer, and, after the map, the drag help line, what the last
// drop came to, and the preview that follows the pointer. A release hands the drop to the trailer work's
// one move routine; the rules of each step are the plain checks of
// dropChecks.ts.
import { useEffect, useMemo, useState, type PointerEvent } from 'react';
import { positionIdOf } from '../hitTest';
import type { YardPosition } from '../layoutModel';
import type { TrailerBlockBehaviour } from '../PositionBox';
import type { Trailer } from '../../operations/records';
import { useCapabilities, useDashboardState, useSession } from '../../operations/sessionContext';
import { EchoLine } from '../../operations/StatusLine';
import { saidOnMap } from '../../operations/trailerOperations/trailerWork';
import { useTrailerWork, useTrailerWorkState } from '../../operations/trailerOperations/useTrailerWork';
import { dropTargetTone, hasMoved, mayStartDrag, PREVIEW_OFFSET_PX, type ScreenPoint } from './dropChecks';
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

export const DRAG_HELP =
  'Drag a trailer onto an open parking or dock spot to move it. Press Escape to cancel. You can also use Move Trailer below.';

/** The position under a screen point; the preview never catches the pointer, so it is never the hit. */
function targetAt(point: ScreenPoint): string | null {
  return positionIdOf(document.elementFromPoint?.(point.x, point.y) ?? null) || null;
}

const point = (event: PointerEvent<HTMLElement>): ScreenPoint => ({ x: event.clientX, y: event.clientY });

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
  const interactive = canOperateTrailers && !layoutEditorOpen;
  // Live re-reads of the map wait while a trailer is held, so the map does not redraw under the pointer.
  const dragging = drag !== null;
  useEffect(() => (dragging ? session.holdLiveReads() : undefined), [dragging, session]);

  const behaviour = useMemo<TrailerBlockBehaviour>(() => {
    // The current drag, read by the handlers between renders.
    let current: TrailerDrag | null = null;
    const update = (next: TrailerDrag | null) => {
      current = next;
      setDrag(next);
    };
    const own = (event: PointerEvent<HTMLElement>) => current !== null && current.pointerId === event.pointerId;
    return {
      interactive,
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
        void work.drop(ended.trailer, targetAt(point(event)));
      },
      onPointerCancel(event) {
        if (own(event)) update(null);
      },
      onLostPointerCapture(event) {
        if (own(event)) update(null);
      },
      onKeyDown(event, trailer) {
        if (event.key === 'Escape') {
          update(null);
          return;
        }
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        session.selectMapTrailer(trailer.id);
      },
    };
  }, [interactive, session, work]);

  const decorate = useMemo(
    () =>
      drag?.moved && drag.targetId
        ? (position: YardPosition) => (position.id === drag.targetId ? { dropTarget: dropTargetTone(position) } : {})
        : undefined,
    [drag?.moved, drag?.targetId],
  );

  const afterMap = (
    <>
      {interactive && <p className="drag-help">{DRAG_HELP}</p>}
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
