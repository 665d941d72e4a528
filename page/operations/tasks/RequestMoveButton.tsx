// "Request move" on a trailer card, for managers: opens the request form in
// the tasks panel beside the map with this trailer chosen, and brings the
// panel into view. A trailer that already has a live task says so instead.
import { useCapabilities, useDashboardState } from '../sessionContext';
import { liveTaskOfTrailer, taskSentence } from './taskModel';
import { useTaskRequests } from './taskRequest';

export function RequestMoveButton({ trailerId, disabled }: { trailerId: string; disabled?: boolean }) {
  const { isManager } = useCapabilities();
  const { tasks } = useDashboardState();
  const [, requests] = useTaskRequests();
  if (!isManager) return null;
  const live = liveTaskOfTrailer(tasks, trailerId);
  if (live)
    return (
      <p className="muted-text">
        Task {live.status === 'started' ? 'started' : 'open'}: {taskSentence(live)}
      </p>
    );
  return (
    <div className="button-row">
      <button
        type="button"
        className="button button--ghost"
        disabled={disabled}
        onClick={() => {
          requests.openFor(trailerId);
          document
            .getElementById('yard-tasks-heading')
            ?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
        }}
      >
        Request move
      </button>
    </div>
  );
}
