// Keeping the activity list right when live re-reads of its newest records
// meet the full read that pages through the whole log.
import type { AuditLog } from '../operations/records';

const orderMillis = (log: AuditLog): number => log.occurredAtMillis ?? -Infinity;

/**
 * The listed records newer than everything a full read found: they were added
 * (by a live re-read) after that read started and must stay when its result
 * replaces the list.
 */
export function newerThanWhole(listed: readonly AuditLog[], whole: readonly AuditLog[]): AuditLog[] {
  if (whole.length === 0) return [...listed];
  const newestRead = orderMillis(whole[0]);
  const newer = listed.filter((log) => orderMillis(log) > newestRead);
  // Usually none: the whole log's ids (a hundred thousand, say) are then not gathered at all.
  if (newer.length === 0) return newer;
  const read = new Set(whole.map((log) => log.id));
  return newer.filter((log) => !read.has(log.id));
}

/** The list without the named records (a changed record comes back from the re-read unless it was deleted). */
export function withoutIds(listed: readonly AuditLog[], ids: ReadonlySet<string>): AuditLog[] {
  return ids.size === 0 ? [...listed] : listed.filter((log) => !ids.has(log.id));
}
