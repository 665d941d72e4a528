// What switcher tasks add to the yard map: the target of each task the user
// follows outlined, the spot its trailer stands on marked, an arrow between
// them, and, while the office picks a target for a request, a press on a
// spot that picks it. Managers follow every open task of the yard; a
// switcher follows the tasks they started. Nothing is added while the layout
// editor is open.
import { useMemo, type PointerEvent, type ReactNode } from 'react';
import { effectiveGeometry, type YardPosition } from '../layoutModel';
import type { PositionBox } from '../PositionBox';
import { useCapabilities, useDashboardState, useYardView } from '../../operations/sessionContext';
import { isLive, type YardTask } from '../../operations/tasks/taskModel';
import { useTaskRequests } from '../../operations/tasks/taskRequest';
import { arrowBetween, type TaskArrow } from './taskArrows';
import './taskMarks.css';

type Decoration = Partial<React.ComponentProps<typeof PositionBox>>;

export interface TaskMapMarks {
  decorate?: (position: YardPosition) => Decoration;
  canvasOverlay: ReactNode;
}

export function useTaskMapMarks(): TaskMapMarks {
  const state = useDashboardState();
  const can = useCapabilities();
  const { yardPositions, yardPositionsById } = useYardView();
  const [request, requests] = useTaskRequests();
  const uid = state.account?.uid ?? '';
  const editing = state.layoutEditorOpen;
  const yardId = state.currentYardId;

  const followed = useMemo(() => {
    if (editing || (!can.isManager && !can.canOperateTrailers)) return [];
    return state.tasks.filter(
      (task: YardTask) =>
        task.yardId === yardId &&
        isLive(task) &&
        (can.isManager || (task.status === 'started' && task.startedByUserId === uid)),
    );
  }, [editing, can, state.tasks, yardId, uid]);

  const marks = useMemo(() => {
    const byPosition = new Map<string, 'target' | 'trailer'>();
    const arrows: TaskArrow[] = [];
    const spotOf = new Map<string, YardPosition>();
    for (const position of yardPositions)
      if (position.occupiedByTrailerId) spotOf.set(position.occupiedByTrailerId, position);
    for (const task of followed) {
      const from = spotOf.get(task.trailerId);
      const to = task.toPositionId ? yardPositionsById.get(task.toPositionId) : undefined;
      if (from && !byPosition.has(from.id)) byPosition.set(from.id, 'trailer');
      if (to) byPosition.set(to.id, 'target');
      if (from && to) {
        const arrow = arrowBetween(
          task.id,
          effectiveGeometry(from),
          effectiveGeometry(to),
          task.startedByUserId === uid,
        );
        if (arrow) arrows.push(arrow);
      }
    }
    return { byPosition, arrows };
  }, [followed, yardPositions, yardPositionsById, uid]);

  const picking = request.open && request.picking && !editing;
  const decorate = useMemo(() => {
    if (!picking && marks.byPosition.size === 0) return undefined;
    const onPick = (event: PointerEvent<HTMLElement>, position: YardPosition) => {
      if (event.button !== 0) return;
      event.stopPropagation();
      event.preventDefault();
      requests.pick(position.id);
    };
    return (position: YardPosition): Decoration => {
      const mark = marks.byPosition.get(position.id);
      const decoration: Decoration = mark ? { taskMark: mark } : {};
      if (picking) decoration.onPointerDown = onPick;
      return decoration;
    };
  }, [picking, marks, requests]);

  const canvasOverlay =
    marks.arrows.length > 0 ? (
      <svg className="task-arrows" width="1" height="1" aria-hidden="true">
        <defs>
          <marker
            id="task-arrow-head"
            viewBox="0 0 10 10"
            refX="8"
            refY="5"
            markerWidth="5"
            markerHeight="5"
            orient="auto-start-reverse"
          >
            <path d="M 0 0 L 10 5 L 0 10 z" />
          </marker>
        </defs>
        {marks.arrows.map((arrow) => (
          <line
            key={arrow.taskId}
            className={arrow.mine ? 'task-arrow task-arrow--mine' : 'task-arrow'}
            x1={arrow.x1}
            y1={arrow.y1}
            x2={arrow.x2}
            y2={arrow.y2}
            markerEnd="url(#task-arrow-head)"
          />
        ))}
      </svg>
    ) : null;
  return { decorate, canvasOverlay };
}
