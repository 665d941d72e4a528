// The tasks panel beside the yard map. Managers see every open task of the
// current yard with Cancel, and the "Request move" form; switchers see their
// queue (what they started, then what is open for them or for anyone) with
// Start and Decline. A task that arrives through the live feed is announced
// with a short line (and a short tone where the platform plays one); the
// list re-renders in place, so a reason being typed or a drag on the map is
// not disturbed.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../../shell/errorText';
import { trailerGroups } from '../dashboardModel';
import type { DashboardSession } from '../dashboardSession';
import { StatusLine } from '../StatusLine';
import { useCapabilities, useDashboardState, useSession, useYardView } from '../sessionContext';
import { normalizeRole } from '../roles';
import { TaskRequestFormView } from './TaskRequestForm';
import { useTaskRequests } from './taskRequest';
import {
  blockedReason,
  durationText,
  newTaskIds,
  noticeText,
  openTasksOfYard,
  recentTasks,
  switcherQueue,
  taskActions,
  taskSentence,
  type TaskAction,
  type TaskActor,
  type YardTask,
} from './taskModel';
import './tasks.css';

const PRIORITY_LABEL = { urgent: 'Urgent', high: 'High', normal: 'Normal' } as const;
const STATUS_LABEL = {
  open: 'Open',
  started: 'Started',
  done: 'Done',
  declined: 'Declined',
  cancelled: 'Cancelled',
} as const;
const RECENT_LIMIT = 5;

/** A short two-note tone; silently nothing where audio cannot play. */
function playNoticeTone(): void {
  try {
    const AudioContextType =
      window.AudioContext ??
      (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!AudioContextType) return;
    const context = new AudioContextType();
    const gain = context.createGain();
    gain.gain.value = 0.08;
    gain.connect(context.destination);
    [880, 1320].forEach((frequency, i) => {
      const oscillator = context.createOscillator();
      oscillator.frequency.value = frequency;
      oscillator.connect(gain);
      oscillator.start(context.currentTime + i * 0.15);
      oscillator.stop(context.currentTime + i * 0.15 + 0.12);
    });
    setTimeout(() => void context.close().catch(() => undefined), 600);
  } catch {
    // No audio here: the visible notice is enough.
  }
}

/**
 * Announces queue entries that were not there before; the first queue shown
 * is not announced. The notice stays while the task it names is still open
 * in the queue.
 */
function useNewTaskNotice(queue: readonly YardTask[], yardId: string, enabled: boolean): string {
  const seen = useRef<{ yardId: string; ids: Set<string> } | null>(null);
  const [notice, setNotice] = useState({ text: '', taskId: '' });
  useEffect(() => {
    if (!enabled) return;
    if (!seen.current || seen.current.yardId !== yardId) {
      seen.current = { yardId, ids: new Set(queue.map((task) => task.id)) };
      setNotice({ text: '', taskId: '' });
      return;
    }
    const fresh = newTaskIds(queue, seen.current.ids);
    for (const task of queue) seen.current.ids.add(task.id);
    if (fresh.length === 0) return;
    const first = queue.find((task) => task.id === fresh[0])!;
    setNotice({
      text:
        fresh.length === 1 ? noticeText(first) : `${fresh.length} new tasks. First: ${taskSentence(first)}`,
      taskId: first.id,
    });
    playNoticeTone();
  }, [queue, yardId, enabled]);
  return notice.text && queue.some((task) => task.id === notice.taskId && task.status === 'open')
    ? notice.text
    : '';
}

async function runTaskAction(
  session: DashboardSession,
  action: TaskAction,
  task: YardTask,
  reason: string,
): Promise<string> {
  const name =
    action === 'start' ? 'startYardTask' : action === 'decline' ? 'declineYardTask' : 'cancelYardTask';
  await session.call(name, action === 'decline' ? { taskId: task.id, reason } : { taskId: task.id });
  await session.readTasks();
  const unit = task.trailerUnitNumber || 'the trailer';
  if (action === 'start') return `Task started. ${taskSentence(task)}`;
  if (action === 'decline') return `Task for ${unit} declined.`;
  return `Task for ${unit} cancelled.`;
}

export function TasksPanel() {
  const session = useSession();
  const state = useDashboardState();
  const can = useCapabilities();
  const { yardTrailers, yardPositionsById, index } = useYardView();
  const [request, requests] = useTaskRequests();
  const [busyTaskId, setBusyTaskId] = useState('');
  // A confirmation about a task goes once the task is closed (the finished list then tells).
  const [message, setMessage] = useState<{ text: string; tone: 'success' | 'error'; taskId?: string }>({
    text: '',
    tone: 'success',
  });
  const uid = state.account?.uid ?? state.profile?.id ?? '';
  const yardId = state.currentYardId;
  const office = can.isManager;

  const actor: TaskActor = useMemo(
    () => ({
      uid,
      isManager: can.isManager,
      canOperateTrailers: can.canOperateTrailers,
      isAdmin: normalizeRole(state.profile?.role) === 'admin',
    }),
    [uid, can, state.profile?.role],
  );
  const tasks = useMemo(
    () => (office ? openTasksOfYard(state.tasks, yardId) : switcherQueue(state.tasks, yardId, uid)),
    [office, state.tasks, yardId, uid],
  );
  const recent = useMemo(() => {
    const closed = recentTasks(state.tasks, yardId, office ? RECENT_LIMIT : 50);
    return office ? closed : closed.filter((task) => task.startedByUserId === uid).slice(0, RECENT_LIMIT);
  }, [state.tasks, yardId, office, uid]);
  const trailersById = useMemo(
    () => new Map(yardTrailers.map((trailer) => [trailer.id, trailer])),
    [yardTrailers],
  );
  const inYard = useMemo(() => trailerGroups(yardTrailers, index).inYard, [yardTrailers, index]);
  const notice = useNewTaskNotice(tasks, yardId, !office && can.canOperateTrailers);

  async function act(action: TaskAction, task: YardTask, reason = ''): Promise<boolean> {
    setBusyTaskId(task.id);
    setMessage({ text: '', tone: 'success' });
    try {
      setMessage({
        text: await runTaskAction(session, action, task, reason),
        tone: 'success',
        taskId: action === 'start' ? task.id : undefined,
      });
      return true;
    } catch (error) {
      console.error(error);
      setMessage({ text: errorText(error, 'Unable to change the task.'), tone: 'error' });
      // What someone else changed meanwhile shows at once.
      void session.readTasks().catch(() => undefined);
      return false;
    } finally {
      setBusyTaskId('');
    }
  }

  const selected = state.mapSelectedTrailerId ? trailersById.get(state.mapSelectedTrailerId) : undefined;
  const title = office ? 'Yard Tasks' : 'My Tasks';
  return (
    <section className="dash-panel yard-tasks" aria-labelledby="yard-tasks-heading">
      <div className="section-heading">
        <h2 id="yard-tasks-heading">{title}</h2>
        <p>
          {office
            ? 'Moves requested from the switchers of this yard'
            : 'Urgent first, then oldest; the move itself completes a task'}
        </p>
      </div>
      {notice && (
        <p className="task-notice" role="status" aria-live="assertive">
          {notice}
        </p>
      )}
      {office && !request.open && (
        <div className="button-row">
          <button
            type="button"
            className="button"
            disabled={!yardId}
            onClick={() => requests.openFor(selected?.id ?? '')}
          >
            {selected ? `Request move for ${selected.unitNumber || selected.id}` : 'Request move'}
          </button>
        </div>
      )}
      {office && request.open && (
        <TaskRequestFormView
          form={request}
          requests={requests}
          trailers={inYard}
          positions={[...yardPositionsById.values()]}
          switchers={state.taskSwitchers}
          onDone={(text) => setMessage({ text, tone: 'success' })}
        />
      )}
      <StatusLine
        text={message.taskId && !tasks.some((task) => task.id === message.taskId) ? '' : message.text}
        tone={message.tone}
      />
      <h3 className="task-list-heading">
        {office ? `Open tasks (${tasks.length})` : `Queue (${tasks.length})`}
      </h3>
      {tasks.length === 0 && (
        <p className="muted-line">
          {office ? 'No open tasks in this yard.' : 'No tasks for you in this yard.'}
        </p>
      )}
      <ol className="task-list">
        {tasks.map((task) => (
          <TaskItem
            key={task.id}
            task={task}
            actions={taskActions(task, actor)}
            blocked={blockedReason(task, trailersById, yardPositionsById)}
            mine={task.assignedToUserId === uid || task.startedByUserId === uid}
            busy={busyTaskId === task.id}
            now={Date.now()}
            onAct={act}
          />
        ))}
      </ol>
      {recent.length > 0 && (
        <>
          <h3 className="task-list-heading">Recently finished</h3>
          <ol className="task-list task-list--recent">
            {recent.map((task) => (
              <li key={task.id} className={`task task--${task.status}`} data-task-id={task.id}>
                <span className={`task-status task-status--${task.status}`}>{STATUS_LABEL[task.status]}</span>{' '}
                <span>{taskSentence(task)}</span>
                {task.status === 'declined' && task.declineReason && (
                  <p className="muted-text">Reason: {task.declineReason}</p>
                )}
              </li>
            ))}
          </ol>
        </>
      )}
    </section>
  );
}

interface TaskItemProps {
  task: YardTask;
  actions: TaskAction[];
  blocked: string;
  mine: boolean;
  busy: boolean;
  now: number;
  onAct(action: TaskAction, task: YardTask, reason?: string): Promise<boolean>;
}

function TaskItem({ task, actions, blocked, mine, busy, now, onAct }: TaskItemProps) {
  const [declining, setDeclining] = useState(false);
  const [reason, setReason] = useState('');
  // An open task has been waiting since it was requested; a started one is being worked on since its start.
  const since = task.status === 'started' ? task.startedAtMillis : task.createdAtMillis;
  const elapsed = since !== undefined ? durationText(now - since) : '';
  const meta = [
    task.assignedToName ? `For ${task.assignedToName}` : 'For any switcher',
    task.status === 'started' ? `started by ${task.startedByName || 'a switcher'}` : '',
    elapsed ? `${task.status === 'started' ? 'working' : 'waiting'} ${elapsed}` : '',
    task.createdByName ? `requested by ${task.createdByName}` : '',
  ].filter(Boolean);
  return (
    <li
      className={`task task--${task.status}${mine ? ' task--mine' : ''}${blocked ? ' task--blocked' : ''}`}
      data-task-id={task.id}
      aria-busy={busy}
    >
      <div className="task-head">
        <span className={`task-priority task-priority--${task.priority}`}>
          {PRIORITY_LABEL[task.priority]}
        </span>
        <span className={`task-status task-status--${task.status}`}>{STATUS_LABEL[task.status]}</span>
        {mine && <span className="task-mine">Yours</span>}
      </div>
      <p className="task-sentence">{taskSentence(task)}</p>
      <p className="muted-text task-meta">{meta.join(' · ')}</p>
      {task.note && <p className="task-note">Note: {task.note}</p>}
      {blocked && <p className="task-blocked">Blocked: {blocked}</p>}
      {declining ? (
        <div className="task-decline">
          <label className="field field--wide">
            <span className="field-label">Why decline?</span>
            <input
              value={reason}
              maxLength={500}
              onChange={(event) => setReason(event.target.value)}
              autoFocus
            />
          </label>
          <div className="button-row">
            <button
              type="button"
              className="button button--danger"
              disabled={busy || reason.trim() === ''}
              onClick={() =>
                void onAct('decline', task, reason.trim()).then((done) => done && setDeclining(false))
              }
            >
              Decline task
            </button>
            <button
              type="button"
              className="button button--ghost"
              disabled={busy}
              onClick={() => setDeclining(false)}
            >
              Keep task
            </button>
          </div>
        </div>
      ) : (
        actions.length > 0 && (
          <div className="button-row">
            {actions.includes('start') && (
              <button
                type="button"
                className="button"
                disabled={busy || blocked !== ''}
                onClick={() => void onAct('start', task)}
              >
                Start
              </button>
            )}
            {actions.includes('decline') && (
              <button
                type="button"
                className="button button--ghost"
                disabled={busy}
                onClick={() => setDeclining(true)}
              >
                Decline
              </button>
            )}
            {actions.includes('cancel') && (
              <button
                type="button"
                className="button button--ghost"
                disabled={busy}
                onClick={() => void onAct('cancel', task)}
              >
                Cancel task
              </button>
            )}
          </div>
        )
      )}
    </li>
  );
}
