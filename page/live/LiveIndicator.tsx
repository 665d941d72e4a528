// The quiet mark in the dashboard header that tells whether other people's
// changes show as they happen. It never blocks anything: offline, every
// screen works as before and shows what its own reads bring.
import type { LiveStatus } from './feedClient';
import './live.css';

const SHOWN: Record<LiveStatus, { label: string; title: string }> = {
  live: { label: 'Live', title: 'Changes made by others in your organization appear here as they happen.' },
  reconnecting: {
    label: 'Reconnecting…',
    title:
      'Live updates were interrupted and are being restored. You can keep working; changes made meanwhile will appear.',
  },
  offline: {
    label: 'Offline',
    title:
      "Live updates are unavailable. You can keep working; others' changes appear when a screen reads again (after your own changes, or on your next sign-in).",
  },
};

export function LiveIndicator({ status }: { status: LiveStatus | 'off' }) {
  if (status === 'off') return null;
  const { label, title } = SHOWN[status];
  return (
    <span
      className={`live-indicator live-indicator--${status}`}
      role="status"
      title={title}
      aria-label={`${label}: ${title}`}
    >
      <i className="live-indicator-dot" aria-hidden="true" />
      {label}
    </span>
  );
}
