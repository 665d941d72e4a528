// The Activity tab: the organization's activity records newest first,
// grouped by day, with search, day and type filters; for the system owner
// single-record deletion and the archive of deleted records.
import { Fragment, memo, useCallback, useMemo, useState, type ReactNode } from 'react';
import {
  ACTIVITY_TYPES,
  activityBadge,
  activityEntries,
  activitySummary,
  ALL_TYPES,
  dayHeading,
  deletedAt,
  DELETE_CONFIRMATION,
  DELETE_REFUSAL,
  eventCount,
  groupByDay,
  narrowingActivityFilter,
  NO_ACTIVITY_FILTERS,
  rowTime,
  type ActivityEntry,
  type ActivityFilters,
} from './activity';
import type { DeletedAuditLog } from './records';
import { useCapabilities, useDashboardState, useSession } from './sessionContext';
import { EmptyState } from './EmptyState';
import { MessageLine } from './StatusLine';
import { useRevealLimit } from './useRevealLimit';

type ActivityView = 'active' | 'deleted';

export function ActivityTab({ shown }: { shown: boolean }) {
  const session = useSession();
  const { isSystemOwner } = useCapabilities();
  const { messages, activityLoading } = useDashboardState();
  const [view, setView] = useState<ActivityView>('active');
  const [filters, setFilters] = useState<ActivityFilters>(NO_ACTIVITY_FILTERS);
  const [deleting, setDeleting] = useState<ReadonlySet<string>>(new Set());
  const deletedView = isSystemOwner && view === 'deleted';

  function chooseView(next: ActivityView) {
    setView(next);
    session.setMessage('activity', '');
    void (next === 'deleted' ? session.readArchive() : session.readActivity());
  }

  // Stable, so that rows left unchanged by a keystroke are not drawn again.
  const remove = useCallback(
    async (entry: ActivityEntry) => {
      if (!session.capabilities.isSystemOwner) {
        session.setMessage('activity', DELETE_REFUSAL, 'error');
        return;
      }
      if (!window.confirm(DELETE_CONFIRMATION)) return;
      const id = entry.log.id;
      setDeleting((ids) => new Set(ids).add(id));
      session.setMessage('activity', '');
      try {
        await session.call('deleteAuditLog', { auditLogId: id });
        await session.readActivity(id);
        await session.readArchive();
        session.setMessage('activity', 'Activity record deleted.', 'success');
      } catch (error) {
        session.reportFailure(
          'activity',
          error,
          'Unable to delete activity record.',
          'Delete activity log error:',
        );
      } finally {
        setDeleting((ids) => {
          const rest = new Set(ids);
          rest.delete(id);
          return rest;
        });
      }
    },
    [session],
  );

  return (
    <section className="dash-panel">
      <div className="section-heading section-heading--actions">
        <div>
          <h2>Activity Log</h2>
          <p>Organization-wide Trellik activity history</p>
        </div>
        <button
          type="button"
          className="button button--ghost"
          onClick={() => void (deletedView ? session.readArchive() : session.readActivity())}
        >
          Refresh
        </button>
      </div>
      {isSystemOwner && (
        <div className="view-switch">
          {(['active', 'deleted'] as const).map((key) => (
            <button
              key={key}
              type="button"
              className={view === key ? 'tab active' : 'tab'}
              aria-pressed={view === key}
              onClick={() => chooseView(key)}
            >
              {key === 'active' ? 'Active Activity' : 'Deleted Activity'}
            </button>
          ))}
        </div>
      )}
      {deletedView ? (
        <DeletedActivity shown={shown} loading={activityLoading} message={messages.activity} />
      ) : (
        <>
          <ActivityFilterBar filters={filters} onChange={setFilters} />
          <ActiveActivity
            shown={shown}
            filters={filters}
            loading={activityLoading}
            message={messages.activity}
            deleting={deleting}
            onDelete={isSystemOwner ? remove : undefined}
          />
        </>
      )}
    </section>
  );
}

function ActivityFilterBar({
  filters,
  onChange,
}: {
  filters: ActivityFilters;
  onChange: (filters: ActivityFilters) => void;
}) {
  return (
    <div className="form-row activity-filters">
      <label className="field field--wide">
        <span className="field-label">Search</span>
        <input
          type="search"
          placeholder="Trailer, user, customer, position..."
          value={filters.search}
          onChange={(event) => onChange({ ...filters, search: event.target.value })}
        />
      </label>
      <label className="field">
        <span className="field-label">Date</span>
        <input
          type="date"
          value={filters.day}
          onChange={(event) => onChange({ ...filters, day: event.target.value })}
        />
      </label>
      <label className="field">
        <span className="field-label">Activity Type</span>
        <select value={filters.type} onChange={(event) => onChange({ ...filters, type: event.target.value })}>
          <option value={ALL_TYPES}>All activity</option>
          {ACTIVITY_TYPES.map((type) => (
            <option key={type.code} value={type.code}>
              {type.filterLabel}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="button button--ghost" onClick={() => onChange(NO_ACTIVITY_FILTERS)}>
        Clear Filters
      </button>
    </div>
  );
}

/** The shared loading flag and activity message, shown in whichever view is open. */
function LoadState({ loading, loadingText }: { loading: boolean; loadingText: string }) {
  return (
    <>
      {loading && <p className="muted-line">{loadingText}</p>}
      <MessageLine slot="activity" />
    </>
  );
}

function ActiveActivity({
  shown,
  filters,
  loading,
  message,
  deleting,
  onDelete,
}: {
  shown: boolean;
  filters: ActivityFilters;
  loading: boolean;
  message: string;
  deleting: ReadonlySet<string>;
  onDelete?: (entry: ActivityEntry) => unknown;
}) {
  const { activity, activityOlderLoading } = useDashboardState();
  const entries = useMemo(() => activityEntries(activity), [activity]);
  const [filter] = useState(narrowingActivityFilter);
  const matching = useMemo(() => filter(entries, filters), [filter, entries, filters]);
  const days = useMemo(() => groupByDay(matching), [matching]);
  // New filters make another list; a re-read (after any change) keeps the rows revealed so far.
  const [limit, sentinel] = useRevealLimit(JSON.stringify(filters), 50);
  if (!shown) return null;

  const blocks: ReactNode[] = [];
  const now = new Date();
  let left = limit;
  for (const day of days) {
    if (left <= 0) break;
    const rows = day.entries.slice(0, left);
    left -= rows.length;
    blocks.push(
      <section key={day.dayKey} className="activity-day">
        <h3 className="activity-day-heading">
          <span>{dayHeading(day.dayKey, now)}</span>
          <span className="muted-text">{eventCount(day.entries.length)}</span>
        </h3>
        {rows.map((entry) => (
          <ActivityRow
            key={entry.log.id}
            entry={entry}
            deleting={deleting.has(entry.log.id)}
            onDelete={onDelete}
          />
        ))}
      </section>,
    );
  }

  return (
    <div className="activity-list">
      <LoadState loading={loading} loadingText="Loading activity..." />
      {activityOlderLoading && !loading && (
        <p className="muted-line activity-older" role="status">
          Older activity records are still loading; search, filters and counts cover the newest records only.
        </p>
      )}
      {!loading && !message && days.length === 0 && (
        <EmptyState title="No activity found" hint="No records match the current filters." />
      )}
      {blocks}
      {matching.length > limit && <div ref={sentinel} className="reveal-sentinel" />}
    </div>
  );
}

const ActivityRow = memo(function ActivityRow({
  entry,
  deleting,
  onDelete,
}: {
  entry: ActivityEntry;
  deleting: boolean;
  onDelete?: (entry: ActivityEntry) => unknown;
}) {
  const { log } = entry;
  return (
    <article className="activity-row" data-focus-scope={log.id}>
      <ActivityBadge action={log.action} />
      <div className="activity-main">
        <p className="activity-summary">{entry.summary}</p>
        <p className="activity-details">
          <span>User: {log.actorDisplayName || log.actorEmail || '-'}</span>
          <span>Role: {log.actorRole || '-'}</span>
          {log.trailerUnitNumber && <span>Trailer: {log.trailerUnitNumber}</span>}
          {log.customerName && <span>Customer: {log.customerName}</span>}
        </p>
      </div>
      <time className="activity-time">{rowTime(log.occurredAtMillis)}</time>
      {onDelete && (
        <button
          type="button"
          className="button button--ghost"
          disabled={deleting}
          onClick={() => void onDelete(entry)}
        >
          {deleting ? 'Deleting...' : 'Delete'}
        </button>
      )}
    </article>
  );
});

/** The type's badge; an unknown code may wrap after each underscore, never inside a word. */
function ActivityBadge({ action }: { action: string }) {
  const parts = activityBadge(action).split(/(?<=_)/);
  return (
    <span className="activity-badge">
      {parts.map((part, at) => (
        <Fragment key={at}>
          {at > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </span>
  );
}

function DeletedActivity({ shown, loading, message }: { shown: boolean; loading: boolean; message: string }) {
  const { archive } = useDashboardState();
  if (!shown) return null;
  return (
    <div className="activity-list">
      <div className="notice">
        <strong>System Owner-Only Deleted Activity</strong>
        <p>These records were removed from the normal Activity Log.</p>
      </div>
      <LoadState loading={loading} loadingText="Loading deleted activity..." />
      {!loading && !message && archive.length === 0 && (
        <EmptyState title="No deleted activity" hint="No activity records have been deleted." />
      )}
      {!loading && !message && archive.map((log, at) => <DeletedRow key={log.id || at} log={log} />)}
    </div>
  );
}

function DeletedRow({ log }: { log: DeletedAuditLog }) {
  return (
    <article className="activity-row activity-row--deleted">
      <ActivityBadge action={log.action} />
      <div className="activity-main">
        <p className="activity-deleted-at">Deleted: {deletedAt(log.deletedAtMillis)}</p>
        <p className="activity-summary">{activitySummary(log)}</p>
        <p className="activity-details">
          <span>Original User: {log.actorDisplayName || log.actorEmail || '-'}</span>
          <span>Original Role: {log.actorRole || '-'}</span>
          <span>Deleted By: {log.deletedByDisplayName || log.deletedByEmail || '-'}</span>
          <span>Deleted By Role: {log.deletedByRole || '-'}</span>
          {log.originalAuditLogId && <span>Original Log ID: {log.originalAuditLogId}</span>}
        </p>
      </div>
    </article>
  );
}
