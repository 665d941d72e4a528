// The activity log's logic: the known activity types with their badges,
// filter names and one-sentence summaries; the newest-first order; day keys
// and day headings in the device's time zone; and the search, day and type
// filters with the grouping by day.
//
// The log can hold a hundred thousand records, so each record's summary,
// day key and lower-cased search text are computed once per read of the list
// (`activityEntries`), and a keystroke only runs `includes` over them.
import type { ActivityFields, AuditLog } from './records';
import { text, timeMillis } from './records';

export interface ActivityType {
  code: string;
  badge: string;
  filterLabel: string;
}

/** The activity types the page knows, in the order of the type filter. */
export const ACTIVITY_TYPES: readonly ActivityType[] = [
  { code: 'CUSTOMER_ADDED', badge: 'Customer Added', filterLabel: 'Customer added' },
  { code: 'CUSTOMER_REMOVED', badge: 'Customer Removed', filterLabel: 'Customer removed' },
  { code: 'TRAILER_CREATED', badge: 'Trailer Added', filterLabel: 'Trailer added' },
  { code: 'TRAILER_REMOVED', badge: 'Trailer Removed', filterLabel: 'Trailer removed' },
  { code: 'YARD_BACKGROUND_FIT_UPDATED', badge: 'Map Fit Saved', filterLabel: 'Map fit saved' },
  { code: 'YARD_CREATED', badge: 'Yard Added', filterLabel: 'Yard added' },
  { code: 'TRAILER_TRANSFERRED', badge: 'Transferred', filterLabel: 'Transferred between yards' },
  { code: 'TRAILER_NOTES_UPDATED', badge: 'Notes Updated', filterLabel: 'Trailer notes updated' },
  { code: 'TRAILER_MOVED', badge: 'Moved', filterLabel: 'Trailer moved' },
  { code: 'TRAILER_ASSIGNED', badge: 'Assigned', filterLabel: 'Customer assigned' },
  { code: 'TRAILER_SHIPPED_OUT', badge: 'Shipped Out', filterLabel: 'Shipped out / left yard' },
  { code: 'TRAILER_RETURNED', badge: 'Returned', filterLabel: 'Returned / checked in' },
  { code: 'TRAILER_MARKED_LOADED', badge: 'Loaded', filterLabel: 'Marked loaded' },
  { code: 'TRAILER_MARKED_EMPTY', badge: 'Empty', filterLabel: 'Marked empty' },
  { code: 'TRAILER_MARKED_AVAILABLE', badge: 'Available', filterLabel: 'Marked available' },
  { code: 'YARD_LAYOUT_SAVED', badge: 'Layout Saved', filterLabel: 'Layout saved' },
  { code: 'YARD_POSITION_CREATED', badge: 'Position Created', filterLabel: 'Position created' },
  { code: 'YARD_POSITION_DELETED', badge: 'Position Deleted', filterLabel: 'Position deleted' },
  { code: 'YARD_POSITION_ROW_GROUPED', badge: 'Row Grouped', filterLabel: 'Row grouped' },
  { code: 'YARD_POSITION_ROW_REMOVED', badge: 'Removed from Row', filterLabel: 'Removed from row' },
  { code: 'YARD_POSITION_RENAMED', badge: 'Position Renamed', filterLabel: 'Position renamed' },
  {
    code: 'YARD_POSITION_TYPE_CHANGED',
    badge: 'Position Type Changed',
    filterLabel: 'Position type changed',
  },
  // Device access, recorded by the backend when a machine asks for approval
  // and when the system owner (or the server's command line) decides.
  {
    code: 'DEVICE_ENROLLMENT_REQUESTED',
    badge: 'Device Requested',
    filterLabel: 'Device approval requested',
  },
  { code: 'DEVICE_APPROVED', badge: 'Device Approved', filterLabel: 'Device approved' },
  { code: 'DEVICE_REVOKED', badge: 'Device Revoked', filterLabel: 'Device access revoked' },
  // People, recorded by the system owner's Users tab, everyone's own password
  // change and the server's command line.
  { code: 'USER_ADDED', badge: 'User Added', filterLabel: 'User added' },
  { code: 'USER_ROLE_CHANGED', badge: 'Role Changed', filterLabel: 'User role changed' },
  { code: 'USER_DISABLED', badge: 'User Disabled', filterLabel: 'User disabled' },
  { code: 'USER_ENABLED', badge: 'User Enabled', filterLabel: 'User enabled' },
  { code: 'USER_PASSWORD_RESET', badge: 'Password Reset', filterLabel: 'Password reset' },
  { code: 'USER_PASSWORD_CHANGED', badge: 'Password Changed', filterLabel: 'Password changed' },
  // The gate.
  { code: 'TRAILER_CHECKED_IN', badge: 'Checked In', filterLabel: 'Checked in at the gate' },
  { code: 'TRAILER_CHECKED_OUT', badge: 'Checked Out', filterLabel: 'Checked out at the gate' },
  // Switcher tasks: the office requests a move, a switcher takes it, the move closes it.
  { code: 'TASK_CREATED', badge: 'Move Requested', filterLabel: 'Move requested' },
  { code: 'TASK_STARTED', badge: 'Task Started', filterLabel: 'Task started' },
  { code: 'TASK_DONE', badge: 'Task Done', filterLabel: 'Task done' },
  { code: 'TASK_DECLINED', badge: 'Task Declined', filterLabel: 'Task declined' },
  { code: 'TASK_CANCELLED', badge: 'Task Cancelled', filterLabel: 'Task cancelled' },
  // The dock schedule.
  { code: 'DOCK_SLOT_BOOKED', badge: 'Slot Booked', filterLabel: 'Dock slot booked' },
  { code: 'DOCK_SLOT_CHANGED', badge: 'Slot Moved', filterLabel: 'Dock slot moved' },
  { code: 'DOCK_SLOT_CANCELLED', badge: 'Slot Cancelled', filterLabel: 'Dock slot cancelled' },
  { code: 'DOCK_SLOT_NO_SHOW', badge: 'No-Show', filterLabel: 'Dock slot no-show' },
  // Dwell limits and detention terms.
  { code: 'YARD_DWELL_LIMITS_UPDATED', badge: 'Dwell Limits Set', filterLabel: 'Dwell limits set' },
  { code: 'CUSTOMER_TERMS_UPDATED', badge: 'Terms Set', filterLabel: 'Customer terms set' },
];

const typesByCode = new Map(ACTIVITY_TYPES.map((type) => [type.code, type]));

export const UNKNOWN_DAY = 'unknown';
export const ALL_TYPES = 'all';

export function activityBadge(action: string): string {
  return typesByCode.get(action)?.badge ?? (action || 'Activity');
}

/** Who did it: display name, else e-mail, else "Unknown user". */
export function activityActor(log: Pick<ActivityFields, 'actorDisplayName' | 'actorEmail'>): string {
  return log.actorDisplayName || log.actorEmail || 'Unknown user';
}

/** "Front desk PC (Windows computer)": the device's name and kind, as the approval screen names them. */
export function deviceLabel(log: Pick<ActivityFields, 'deviceName' | 'devicePlatform'>): string {
  const name = log.deviceName || 'an unnamed device';
  const kind =
    log.devicePlatform === 'windows'
      ? 'Windows computer'
      : log.devicePlatform === 'android'
        ? 'Android tablet'
        : log.devicePlatform;
  return kind ? `${name} (${kind})` : name;
}

function lowerFirst(value: string): string {
  return value.charAt(0).toLowerCase() + value.slice(1);
}

/** " of {owner}" when the device belongs to someone other than the actor; else nothing. */
function ofOwner(log: Pick<ActivityFields, 'deviceOwnerName'>, actor: string): string {
  return log.deviceOwnerName && log.deviceOwnerName !== actor ? ` of ${log.deviceOwnerName}` : '';
}

/** A role as people read it: "switcher driver" for `switcher_driver`; "unknown" when absent. */
export function roleWords(role: string): string {
  return role ? role.replace(/_/g, ' ') : 'unknown';
}

/** The account a people record is about: its name, else its e-mail, else "a user". */
function subjectOf(log: Pick<ActivityFields, 'targetUserName' | 'targetUserEmail'>): string {
  return log.targetUserName || log.targetUserEmail || 'a user';
}

/** Where a task's record says the trailer goes: "D3", or any open parking spot for a pull from the door. */
function taskTarget(log: ActivityFields): string {
  if (log.taskKind === 'pull_from_door') return log.toPositionName || 'any open parking spot';
  return log.toPositionName || 'its target';
}

const TASK_LEFT_YARD: Record<string, string> = {
  shipped_out: 'shipped out',
  transferred: 'transferred to another yard',
  removed: 'removed from the fleet',
  checked_out: 'checked out at the gate',
};

function sealText(seal: string): string {
  return seal ? `seal ${seal}` : 'no seal';
}

/** Whole cents as "75.50"; "0.00" when absent. */
function centsText(value: unknown): string {
  const cents = typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : 0;
  return `${Math.floor(cents / 100)}.${String(cents % 100).padStart(2, '0')}`;
}

/** The record's one-sentence summary. */
export function activitySummary(log: ActivityFields): string {
  const actor = activityActor(log);
  const trailer = log.trailerUnitNumber || 'Trailer';
  const oldValue = (key: string) => text(log.oldValues[key]);
  const newValue = (key: string) => text(log.newValues[key]);
  const customer = log.customerName || 'a customer';
  switch (log.action) {
    case 'CUSTOMER_ADDED':
      return `${actor} added customer ${customer}.`;
    case 'CUSTOMER_REMOVED':
      return `${actor} removed customer ${customer} from customer choices.`;
    case 'TRAILER_CREATED':
      return `${actor} added trailer ${trailer}.`;
    case 'TRAILER_REMOVED':
      return `${actor} removed trailer ${trailer} from the fleet.`;
    case 'YARD_BACKGROUND_FIT_UPDATED':
      return `${actor} saved yard background fit as ${newValue('backgroundFit') || 'the selected fit'}.`;
    case 'YARD_CREATED':
      return `${actor} added yard ${newValue('name') || 'a yard'}.`;
    case 'TRAILER_TRANSFERRED':
      return `${actor} transferred ${trailer} from ${oldValue('yardName') || 'another yard'} to ${newValue('yardName') || 'another yard'}.`;
    case 'TRAILER_NOTES_UPDATED':
      return `${actor} updated notes for ${trailer}.`;
    case 'TRAILER_MOVED': {
      const from = log.fromPositionName || (log.fromPositionId ? 'Unknown' : 'Unassigned');
      return `${actor} moved ${trailer} from ${from} to ${log.toPositionName || 'Unknown'}.`;
    }
    case 'TRAILER_ASSIGNED':
      return `${actor} assigned ${trailer} to ${log.customerName || 'Unknown Customer'} with driver ${log.driverName || 'Unknown Driver'} as ${newValue('loadStatus') || 'unknown'}.`;
    case 'TRAILER_SHIPPED_OUT':
      return `${actor} shipped ${trailer} out of the yard${log.customerName ? ` for ${log.customerName}` : ''}.`;
    case 'TRAILER_RETURNED':
      return `${actor} returned / checked in ${trailer} from ${log.customerName || 'Unknown Customer'}.`;
    case 'TRAILER_MARKED_LOADED':
      return `${actor} marked ${trailer} loaded.`;
    case 'TRAILER_MARKED_EMPTY':
      return `${actor} marked ${trailer} empty.`;
    case 'TRAILER_MARKED_AVAILABLE':
      return `${actor} marked ${trailer} available.`;
    case 'YARD_LAYOUT_SAVED':
      return `${actor} saved the yard layout.`;
    case 'YARD_POSITION_CREATED':
      return `${actor} created ${newValue('name') || 'a yard position'} as ${newValue('type') || 'a yard position'}.`;
    case 'YARD_POSITION_DELETED':
      return `${actor} deleted ${oldValue('name') || 'a yard position'} from the yard.`;
    case 'YARD_POSITION_ROW_GROUPED':
      if (log.notes) return `${actor} ${lowerFirst(log.notes)}`;
      return `${actor} grouped parking spots into ${newValue('rowName') || 'a parking row'}.`;
    case 'YARD_POSITION_ROW_REMOVED':
      if (log.notes) return `${actor} ${lowerFirst(log.notes)}`;
      return `${actor} removed a parking spot from its row.`;
    case 'YARD_POSITION_RENAMED':
      return `${actor} renamed ${oldValue('name') || 'a yard position'} to ${newValue('name') || 'a new name'}.`;
    case 'YARD_POSITION_TYPE_CHANGED': {
      const position = newValue('name') || oldValue('name') || 'a yard position';
      return `${actor} changed ${position} from ${oldValue('type') || 'unknown'} to ${newValue('type') || 'unknown'}.`;
    }
    case 'DEVICE_ENROLLMENT_REQUESTED':
      return `${actor} requested approval for device ${deviceLabel(log)}${ofOwner(log, actor)}.`;
    case 'DEVICE_APPROVED':
      return `${actor} approved device ${deviceLabel(log)}${ofOwner(log, actor)}.`;
    case 'DEVICE_REVOKED':
      return `${actor} revoked access for device ${deviceLabel(log)}${ofOwner(log, actor)}.`;
    case 'USER_ADDED':
      return `${actor} added user ${subjectOf(log)} as ${roleWords(newValue('role'))}.`;
    case 'USER_ROLE_CHANGED':
      return `${actor} changed the role of ${subjectOf(log)} from ${roleWords(oldValue('role'))} to ${roleWords(newValue('role'))}.`;
    case 'USER_DISABLED':
      return `${actor} disabled the account of ${subjectOf(log)}.`;
    case 'USER_ENABLED':
      return `${actor} enabled the account of ${subjectOf(log)}.`;
    case 'USER_PASSWORD_RESET':
      return `${actor} reset the password of ${subjectOf(log)}.`;
    case 'USER_PASSWORD_CHANGED':
      return log.newValues.firstSignIn === true
        ? `${actor} chose their own password at first sign-in.`
        : `${actor} changed their own password.`;
    case 'TRAILER_CHECKED_IN':
      return `${actor} checked ${trailer} in at the gate from ${log.carrierName || 'an unnamed carrier'}, ${sealText(log.sealNumber)}.`;
    case 'TRAILER_CHECKED_OUT': {
      const changed =
        log.arrivalSealNumber && log.arrivalSealNumber !== log.sealNumber
          ? ` (arrived with seal ${log.arrivalSealNumber})`
          : '';
      return `${actor} checked ${trailer} out at the gate with ${log.carrierName || 'an unnamed carrier'}, ${sealText(log.sealNumber)}${changed}.`;
    }
    case 'TASK_CREATED': {
      const priority = log.priority ? `, ${log.priority} priority` : '';
      const forWhom = log.assignedToName ? `, for ${log.assignedToName}` : '';
      const what =
        log.taskKind === 'pull_from_door'
          ? `${trailer} pulled from the door`
          : log.taskKind === 'spot_at_door'
            ? `${trailer} spotted at ${taskTarget(log)}`
            : `a move of ${trailer} to ${taskTarget(log)}`;
      return `${actor} requested ${what}${priority}${forWhom}.`;
    }
    case 'TASK_STARTED':
      return `${actor} started the task to move ${trailer} to ${taskTarget(log)}.`;
    case 'TASK_DONE':
      return `${actor} completed the task for ${trailer} by moving it to ${taskTarget(log)}.`;
    case 'TASK_DECLINED':
      return `${actor} declined the task for ${trailer}${log.taskReason ? ` (${log.taskReason})` : ''}.`;
    case 'TASK_CANCELLED': {
      const left = TASK_LEFT_YARD[log.taskReason];
      return left
        ? `${actor} cancelled the task for ${trailer}, which was ${left}.`
        : `${actor} cancelled the task for ${trailer}.`;
    }
    case 'DOCK_SLOT_BOOKED':
      return `${actor} booked ${newValue('positionName') || 'a dock'} for ${slotWho(log)} on ${slotTimes(log.newValues)}.`;
    case 'DOCK_SLOT_CHANGED':
      return `${actor} moved the slot of ${slotWho(log)} from ${oldValue('positionName') || 'a dock'} on ${slotTimes(log.oldValues)} to ${newValue('positionName') || 'a dock'} on ${slotTimes(log.newValues)}.`;
    case 'DOCK_SLOT_CANCELLED':
      return `${actor} cancelled the slot of ${slotWho(log)} on ${newValue('positionName') || 'a dock'} on ${slotTimes(log.newValues)}.`;
    case 'DOCK_SLOT_NO_SHOW':
      return `${actor} marked the slot of ${slotWho(log)} on ${newValue('positionName') || 'a dock'} on ${slotTimes(log.newValues)} as a no-show.`;
    case 'YARD_DWELL_LIMITS_UPDATED':
      return `${actor} set the dwell limits of ${newValue('yardName') || 'a yard'} to a warning after ${newValue('dwellWarnHours') || '?'} h and an alert after ${newValue('dwellAlertHours') || '?'} h.`;
    case 'CUSTOMER_TERMS_UPDATED':
      return `${actor} set the terms of customer ${customer} to ${newValue('freeTimeHours') || '0'} h of free time and ${centsText(log.newValues.detentionRateCents)} a day.`;
    default:
      return `${actor} performed ${log.action || 'an activity'}.`;
  }
}

/** "Acme Freight (PO-7)": the carrier and reference of a dock slot's record. */
function slotWho(log: ActivityFields): string {
  const carrier = text(log.newValues.carrierName) || 'a carrier';
  const reference = text(log.newValues.reference);
  return reference ? `${carrier} (${reference})` : carrier;
}

/** "2027-01-04 10:00–11:30" on the device's clock. */
function slotTimes(values: ActivityFields['newValues']): string {
  const starts = timeMillis(values.startsAt);
  const ends = timeMillis(values.endsAt);
  if (starts === undefined || ends === undefined) return 'an unknown time';
  const clock = (ms: number) =>
    `${twoDigits(new Date(ms).getHours())}:${twoDigits(new Date(ms).getMinutes())}`;
  return `${localDayKey(new Date(starts))} ${clock(starts)}–${clock(ends)}`;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** The local calendar date as YYYY-MM-DD. */
export function localDayKey(date: Date): string {
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

/** The day key of a time in milliseconds; "unknown" without one. */
export function dayKey(millis: number | undefined): string {
  return millis === undefined ? UNKNOWN_DAY : localDayKey(new Date(millis));
}

/** Newest first; records without a time count as time zero; ties keep read order. */
export function sortActivity(logs: readonly AuditLog[]): AuditLog[] {
  return [...logs].sort((a, b) => (b.occurredAtMillis ?? 0) - (a.occurredAtMillis ?? 0));
}

/** A record with what the view and the filters need, computed once per read. */
export interface ActivityEntry {
  log: AuditLog;
  dayKey: string;
  summary: string;
  /** Lower-cased text the search looks in. */
  searchText: string;
}

function searchTextOf(log: AuditLog, summary: string): string {
  return [
    log.action,
    log.actorDisplayName,
    log.actorEmail,
    log.actorRole,
    log.trailerUnitNumber,
    log.customerName,
    log.driverName,
    log.fromPositionName,
    log.toPositionName,
    log.notes,
    log.deviceName,
    log.deviceOwnerName,
    log.targetUserName,
    log.targetUserEmail,
    summary,
  ]
    .filter(Boolean)
    .join(' ')
    .toLowerCase();
}

// Records are never changed once read (a re-read makes new ones), so each
// record's entry is made once and kept for as long as the record lives: a
// list that grows by a page, or is put together again from pages already
// prepared, costs a lookup per record. The entry is kept on the record
// itself, under a key of this module's that is neither listed nor copied
// with the record: a WeakMap of a few hundred thousand records made every
// full garbage collection of the page far longer (its entries are marked
// apart from everything else), one of them 190 ms.
const ENTRY = Symbol('activity entry');

type WithEntry = AuditLog & { [ENTRY]?: ActivityEntry };

// Records that cannot take a property (frozen ones) keep their entry here.
const sealedEntries = new WeakMap<AuditLog, ActivityEntry>();

/** A record with its day key, summary and search text. */
export function activityEntry(log: AuditLog): ActivityEntry {
  const kept = (log as WithEntry)[ENTRY] ?? sealedEntries.get(log);
  if (kept) return kept;
  const summary = activitySummary(log);
  const entry: ActivityEntry = {
    log,
    dayKey: dayKey(log.occurredAtMillis),
    summary,
    searchText: searchTextOf(log, summary),
  };
  if (Object.isExtensible(log)) Object.defineProperty(log, ENTRY, { value: entry });
  else sealedEntries.set(log, entry);
  return entry;
}

/** Each record of a newest-first list with its day key, summary and search text. */
export function activityEntries(sortedLogs: readonly AuditLog[]): ActivityEntry[] {
  return sortedLogs.map(activityEntry);
}

export interface ActivityFilters {
  search: string;
  /** '' or YYYY-MM-DD. */
  day: string;
  /** `all` or an action code. */
  type: string;
}

export const NO_ACTIVITY_FILTERS: ActivityFilters = { search: '', day: '', type: ALL_TYPES };

export function filterActivity(entries: readonly ActivityEntry[], filters: ActivityFilters): ActivityEntry[] {
  const query = filters.search.trim().toLowerCase();
  const { day, type } = filters;
  if (!query && !day && type === ALL_TYPES) return entries as ActivityEntry[];
  return entries.filter(
    (entry) =>
      // A record without a time has no day, so it never passes a day filter.
      (!day || (entry.dayKey === day && entry.dayKey !== UNKNOWN_DAY)) &&
      (type === ALL_TYPES || entry.log.action === type) &&
      (!query || entry.searchText.includes(query)),
  );
}

/**
 * A filter that remembers its last answer: when only the search grew (the
 * next keystroke of a word), only the records that matched before can match
 * now, so just those are searched again.
 */
export function narrowingActivityFilter(): (
  entries: readonly ActivityEntry[],
  filters: ActivityFilters,
) => ActivityEntry[] {
  let last: {
    entries: readonly ActivityEntry[];
    filters: ActivityFilters;
    query: string;
    result: ActivityEntry[];
  } | null = null;
  return (entries, filters) => {
    const query = filters.search.trim().toLowerCase();
    const narrows =
      last !== null &&
      last.entries === entries &&
      last.filters.day === filters.day &&
      last.filters.type === filters.type &&
      query.startsWith(last.query);
    const result = filterActivity(narrows ? last!.result : entries, filters);
    last = { entries, filters, query, result };
    return result;
  };
}

export interface ActivityDay {
  dayKey: string;
  entries: ActivityEntry[];
}

/** Groups by day key in order of each day's first record; records keep their order. */
export function groupByDay(entries: readonly ActivityEntry[]): ActivityDay[] {
  const days: ActivityDay[] = [];
  const byKey = new Map<string, ActivityDay>();
  for (const entry of entries) {
    let day = byKey.get(entry.dayKey);
    if (!day) {
      day = { dayKey: entry.dayKey, entries: [] };
      byKey.set(entry.dayKey, day);
      days.push(day);
    }
    day.entries.push(entry);
  }
  return days;
}

// Making a format is far dearer than using one; a long log asks for many.
const formats = new Map<string, Intl.DateTimeFormat>();

function cachedFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ''}|${JSON.stringify(options)}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    formats.set(key, format);
  }
  return format;
}

const FULL_DATE: Intl.DateTimeFormatOptions = {
  weekday: 'long',
  month: 'long',
  day: 'numeric',
  year: 'numeric',
};
const TIME_OF_DAY: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

/** "Unknown Date", "Today", "Yesterday", or the full date in the device's language. */
export function dayHeading(key: string, now: Date, locale?: string): string {
  if (key === UNKNOWN_DAY) return 'Unknown Date';
  if (key === localDayKey(now)) return 'Today';
  if (key === localDayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1))) return 'Yesterday';
  const [year, month, day] = key.split('-').map(Number);
  return cachedFormat(locale, FULL_DATE).format(new Date(year, month - 1, day));
}

export function eventCount(count: number): string {
  return `${count} ${count === 1 ? 'event' : 'events'}`;
}

/** The local time of day, hour without leading zero and two-digit minutes; '' without a time. */
export function rowTime(millis: number | undefined, locale?: string): string {
  return millis === undefined ? '' : cachedFormat(locale, TIME_OF_DAY).format(millis);
}

/** A deletion time as a local date and time; "-" without one. */
export function deletedAt(millis: number | undefined, locale?: string): string {
  return millis === undefined ? '-' : new Date(millis).toLocaleString(locale);
}

export const DELETE_CONFIRMATION =
  'Delete this activity record?\n\nIt will be moved to the System Owner-only deleted activity archive.';
export const DELETE_REFUSAL = 'Only the System Owner can delete activity records.';
