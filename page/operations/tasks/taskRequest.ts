// The office's "Request move" form as plain state shared by the places that
// open it (a trailer card, the map-selected trailer, the panel itself) and
// the map, which picks the target while `picking` is on. One per dashboard
// session; a yard switch closes it, since its trailer and target belong to
// the yard that was shown.
import { useSyncExternalStore } from 'react';
import type { DashboardSession } from '../dashboardSession';
import { useSession } from '../sessionContext';
import type { TaskKind, TaskPriority } from './taskModel';

export interface TaskRequestForm {
  open: boolean;
  trailerId: string;
  kind: TaskKind;
  toPositionId: string;
  priority: TaskPriority;
  assignedToUserId: string;
  note: string;
  /** The next press on an open spot of the map becomes the target. */
  picking: boolean;
  sending: boolean;
  message: string;
}

export const CLOSED_REQUEST: TaskRequestForm = {
  open: false,
  trailerId: '',
  kind: 'move',
  toPositionId: '',
  priority: 'normal',
  assignedToUserId: '',
  note: '',
  picking: false,
  sending: false,
  message: '',
};

export class TaskRequests {
  private form: TaskRequestForm = CLOSED_REQUEST;
  private readonly listeners = new Set<() => void>();

  readonly getState = (): TaskRequestForm => this.form;
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(patch: Partial<TaskRequestForm>): void {
    this.form = { ...this.form, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** Opens the form for `trailerId`, keeping nothing of an earlier request. */
  openFor(trailerId: string): void {
    this.form = { ...CLOSED_REQUEST, open: true, trailerId };
    for (const listener of this.listeners) listener();
  }

  close(): void {
    this.update(CLOSED_REQUEST);
  }

  /** A press on the map while picking: `positionId` becomes the target. */
  pick(positionId: string): void {
    if (this.form.picking) this.update({ toPositionId: positionId, picking: false });
  }
}

const bySession = new WeakMap<DashboardSession, TaskRequests>();

export function taskRequestsOf(session: DashboardSession): TaskRequests {
  let requests = bySession.get(session);
  if (!requests) {
    const made = new TaskRequests();
    session.onYardSwitch(() => made.close());
    bySession.set(session, made);
    requests = made;
  }
  return requests;
}

export function useTaskRequests(): [TaskRequestForm, TaskRequests] {
  const requests = taskRequestsOf(useSession());
  return [useSyncExternalStore(requests.subscribe, requests.getState), requests];
}
