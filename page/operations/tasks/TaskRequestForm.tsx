// The office's "Request move" form: trailer, kind, target (from the list or
// picked on the map), priority, optionally a switcher and a note. Sending
// calls createYardTask; the form stays filled in when the server refuses, so
// nothing typed is lost.
import { useEffect, useMemo } from 'react';
import type { YardPosition } from '../../map/layoutModel';
import { errorText } from '../../shell/errorText';
import type { Trailer, UserProfile } from '../records';
import { useSession } from '../sessionContext';
import { StatusLine } from '../StatusLine';
import type { TaskRequestForm, TaskRequests } from './taskRequest';
import {
  personName,
  TASK_KINDS,
  TASK_PRIORITIES,
  targetChoices,
  type TaskKind,
  type TaskPriority,
} from './taskModel';

export interface TaskRequestFormProps {
  form: TaskRequestForm;
  requests: TaskRequests;
  /** The current yard's in-yard trailers. */
  trailers: readonly Trailer[];
  /** The current yard's positions. */
  positions: readonly YardPosition[];
  switchers: readonly UserProfile[];
  onDone(message: string): void;
}

export function TaskRequestFormView({
  form,
  requests,
  trailers,
  positions,
  switchers,
  onDone,
}: TaskRequestFormProps) {
  const session = useSession();
  useEffect(() => {
    void session
      .readTaskSwitchers()
      .catch((error: unknown) => console.error('Unable to read the switchers:', error));
  }, [session]);
  const trailer = trailers.find((t) => t.id === form.trailerId);
  const choices = useMemo(
    () => targetChoices(form.kind, positions, trailer),
    [form.kind, positions, trailer],
  );
  const target = positions.find((p) => p.id === form.toPositionId);
  // A spot picked on the map that does not fit the kind is shown as chosen but refused here, with the reason.
  const targetProblem =
    form.kind === 'pull_from_door' || !form.toPositionId
      ? ''
      : !target
        ? 'That spot is not in this yard.'
        : target.occupiedByTrailerId
          ? `${target.name} is taken. Choose an open spot.`
          : form.kind === 'spot_at_door' && target.type !== 'dock'
            ? `${target.name} is not a dock door. Choose a dock door.`
            : target.id === trailer?.positionId
              ? `${trailer.unitNumber} is already on ${target.name}.`
              : '';
  const needsTarget = form.kind !== 'pull_from_door';
  const ready =
    trailer !== undefined &&
    (!needsTarget || (form.toPositionId !== '' && targetProblem === '')) &&
    !form.sending;

  async function send(): Promise<void> {
    if (!trailer) return;
    requests.update({ sending: true, message: '' });
    try {
      const request: Record<string, unknown> = {
        trailerId: trailer.id,
        kind: form.kind,
        priority: form.priority,
      };
      if (needsTarget) request.toPositionId = form.toPositionId;
      if (form.assignedToUserId) request.assignedToUserId = form.assignedToUserId;
      if (form.note.trim()) request.note = form.note.trim();
      await session.call('createYardTask', request);
      const where = needsTarget ? ` to ${target?.name ?? 'the chosen spot'}` : ' from the door';
      requests.close();
      onDone(`Move requested for ${trailer.unitNumber || trailer.id}${where}.`);
      await session.readTasks();
    } catch (error) {
      console.error(error);
      requests.update({ sending: false, message: errorText(error, 'Unable to request the move.') });
    }
  }

  return (
    <form
      className="task-request"
      aria-label="Request move"
      onSubmit={(event) => {
        event.preventDefault();
        if (ready) void send();
      }}
    >
      <label className="field">
        <span className="field-label">Trailer</span>
        <select
          value={form.trailerId}
          onChange={(event) => requests.update({ trailerId: event.target.value })}
        >
          <option value="">Select trailer</option>
          {trailers.map((t) => (
            <option key={t.id} value={t.id}>
              {t.unitNumber || t.id}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">Kind</span>
        <select
          value={form.kind}
          onChange={(event) => requests.update({ kind: event.target.value as TaskKind, toPositionId: '' })}
        >
          {TASK_KINDS.map(({ kind, label }) => (
            <option key={kind} value={kind}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {needsTarget ? (
        <div className="field">
          <label className="field-label" htmlFor="task-target">
            Target
          </label>
          <div className="task-target-row">
            <select
              id="task-target"
              value={form.toPositionId}
              onChange={(event) => requests.update({ toPositionId: event.target.value })}
            >
              <option value="">Select target spot</option>
              {target && !choices.includes(target) && <option value={target.id}>{target.name}</option>}
              {choices.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                  {p.type === 'dock' ? ' (dock)' : ''}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="button button--ghost"
              aria-pressed={form.picking}
              onClick={() => requests.update({ picking: !form.picking })}
            >
              {form.picking ? 'Picking: press a spot' : 'Pick on map'}
            </button>
          </div>
          {targetProblem && <p className="task-blocked">{targetProblem}</p>}
        </div>
      ) : (
        <p className="muted-text">The trailer goes to any open parking spot.</p>
      )}
      <label className="field">
        <span className="field-label">Priority</span>
        <select
          value={form.priority}
          onChange={(event) => requests.update({ priority: event.target.value as TaskPriority })}
        >
          {TASK_PRIORITIES.map(({ priority, label }) => (
            <option key={priority} value={priority}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span className="field-label">Switcher (optional)</span>
        <select
          value={form.assignedToUserId}
          onChange={(event) => requests.update({ assignedToUserId: event.target.value })}
        >
          <option value="">Any switcher</option>
          {switchers.map((user) => (
            <option key={user.id} value={user.id}>
              {personName(user)}
            </option>
          ))}
        </select>
      </label>
      <label className="field field--wide">
        <span className="field-label">Note (optional)</span>
        <input
          value={form.note}
          maxLength={500}
          onChange={(event) => requests.update({ note: event.target.value })}
        />
      </label>
      <div className="button-row">
        <button type="submit" className="button" disabled={!ready}>
          {form.sending ? 'Sending...' : 'Send request'}
        </button>
        <button
          type="button"
          className="button button--ghost"
          disabled={form.sending}
          onClick={() => requests.close()}
        >
          Close
        </button>
      </div>
      <StatusLine text={form.message} tone="error" />
    </form>
  );
}
