// The dock schedule apart from any view: slot records, the day's time
// scale, overlap, lateness, the doors about to be used and utilisation.
// A slot is [startsAt, endsAt): one that ends when the next starts does not
// overlap it. Days are the device's own days, as in the activity log.
import type { StoredDocument } from '../records';
import { text, timeMillis } from '../records';

export const MINUTE_MS = 60_000;
export const HOUR_MS = 60 * MINUTE_MS;
export const STEP_MS = 15 * MINUTE_MS;
export const LONGEST_MS = 24 * HOUR_MS;
/** A booked slot whose start passed this long ago with no arrival is late. */
export const LATE_AFTER_MS = HOUR_MS;

export type SlotStatus = 'booked' | 'arrived' | 'at_door' | 'done' | 'no_show' | 'cancelled';
export type SlotDirection = 'inbound' | 'outbound';

export interface DockSlot {
  id: string;
  yardId: string;
  positionId: string;
  positionName: string;
  startsAt: number;
  endsAt: number;
  direction: string;
  carrierName: string;
  reference: string;
  customerId: string;
  customerName: string;
  trailerId: string;
  trailerUnitNumber: string;
  status: string;
}

export const STATUS_LABELS: Readonly<Record<string, string>> = {
  booked: 'Booked',
  arrived: 'Arrived',
  at_door: 'At door',
  done: 'Done',
  no_show: 'No-show',
  cancelled: 'Cancelled',
};

/** A stored slot; undefined when its times are unreadable (nothing to draw). */
export function readDockSlot({ id, data }: StoredDocument): DockSlot | undefined {
  const startsAt = timeMillis(data.startsAt);
  const endsAt = timeMillis(data.endsAt);
  if (startsAt === undefined || endsAt === undefined || endsAt <= startsAt) return undefined;
  return {
    id,
    yardId: text(data.yardId),
    positionId: text(data.positionId),
    positionName: text(data.positionName),
    startsAt,
    endsAt,
    direction: text(data.direction),
    carrierName: text(data.carrierName),
    reference: text(data.reference),
    customerId: text(data.customerId),
    customerName: text(data.customerName),
    trailerId: text(data.trailerId),
    trailerUnitNumber: text(data.trailerUnitNumber),
    status: text(data.status) || 'booked',
  };
}

export interface Span {
  startsAt: number;
  endsAt: number;
}

export function overlaps(a: Span, b: Span): boolean {
  return a.startsAt < b.endsAt && b.startsAt < a.endsAt;
}

/** Whether a slot in this status holds its door's time (cancelled ones and no-shows give it back). */
export function holdsDoor(status: string): boolean {
  return status === 'booked' || status === 'arrived' || status === 'at_door' || status === 'done';
}

/** The slot of `door` that a slot over `span` would overlap, `exceptId` aside. */
export function conflictOf(
  slots: readonly DockSlot[],
  door: string,
  span: Span,
  exceptId = '',
): DockSlot | undefined {
  return slots.find(
    (slot) =>
      slot.positionId === door && slot.id !== exceptId && holdsDoor(slot.status) && overlaps(slot, span),
  );
}

export function isLate(slot: Pick<DockSlot, 'status' | 'startsAt'>, now: number): boolean {
  return slot.status === 'booked' && now > slot.startsAt + LATE_AFTER_MS;
}

/** What the server would refuse about a slot's times, as the message it shows; '' when fine. */
export function slotTimeProblem(span: Span, now: number): string {
  if (!Number.isFinite(span.startsAt) || !Number.isFinite(span.endsAt))
    return "The slot's times are not valid.";
  if (span.endsAt <= span.startsAt) return 'The slot must end after it starts.';
  if (span.startsAt % STEP_MS !== 0 || span.endsAt % STEP_MS !== 0)
    return 'Slot times must be on the quarter hour (:00, :15, :30 or :45).';
  if (span.endsAt - span.startsAt > LONGEST_MS) return 'A slot can be at most 24 hours long.';
  if (span.endsAt <= now) return 'That time has already passed. Choose a slot that has not ended.';
  return '';
}

/** The device's day holding `time`: its first instant and the next day's (23 or 25 hours on a clock change). */
export function dayOf(time: number): Span {
  const start = new Date(time);
  start.setHours(0, 0, 0, 0);
  const end = new Date(start);
  end.setDate(end.getDate() + 1);
  return { startsAt: start.getTime(), endsAt: end.getTime() };
}

/** "2027-01-03" of the device's day, for a date field. */
export function dayKey(time: number): string {
  const d = new Date(time);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The first instant of the device's day named "YYYY-MM-DD"; undefined for anything else. */
export function dayFromKey(key: string): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return undefined;
  const d = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isFinite(d.getTime()) && dayKey(d.getTime()) === key ? d.getTime() : undefined;
}

/** "HH:MM" on the device's clock. */
export function clockText(time: number): string {
  const d = new Date(time);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** The instant `clock` ("HH:MM") on the day starting at `dayStart`, or undefined. "24:00" is the day's end. */
export function timeOnDay(dayStart: number, clock: string): number | undefined {
  const match = /^(\d{1,2}):(\d{2})$/.exec(clock.trim());
  if (!match) return undefined;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (minutes > 59 || hours > 24 || (hours === 24 && minutes > 0)) return undefined;
  const d = new Date(dayStart);
  d.setHours(hours, minutes, 0, 0);
  return d.getTime();
}

/**
 * The day's time scale: `pxPerHour` pixels an hour from the day's start.
 * Times are placed by elapsed time, so a day with a clock change is an hour
 * shorter or longer.
 */
export interface TimeScale {
  dayStart: number;
  dayEnd: number;
  pxPerHour: number;
}

export function scaleForDay(dayStart: number, pxPerHour: number): TimeScale {
  return { dayStart, dayEnd: dayOf(dayStart).endsAt, pxPerHour };
}

export function xOf(scale: TimeScale, time: number): number {
  return ((time - scale.dayStart) / HOUR_MS) * scale.pxPerHour;
}

export function widthOf(scale: TimeScale): number {
  return xOf(scale, scale.dayEnd);
}

/** The time at `x`, on the nearest quarter hour and within the day. */
export function timeAt(scale: TimeScale, x: number): number {
  const raw = scale.dayStart + (x / scale.pxPerHour) * HOUR_MS;
  const snapped = Math.round(raw / STEP_MS) * STEP_MS;
  return Math.min(scale.dayEnd, Math.max(scale.dayStart, snapped));
}

/** The part of `slot` drawn on the day: left and width in pixels; null when it lies outside. */
export function slotBox(scale: TimeScale, slot: Span): { left: number; width: number } | null {
  const from = Math.max(slot.startsAt, scale.dayStart);
  const to = Math.min(slot.endsAt, scale.dayEnd);
  if (to <= from) return null;
  return { left: xOf(scale, from), width: xOf(scale, to) - xOf(scale, from) };
}

/** The slot's span moved so that it starts at `startsAt`, keeping its length. */
export function movedTo(slot: Span, startsAt: number): Span {
  return { startsAt, endsAt: startsAt + (slot.endsAt - slot.startsAt) };
}

/** Doors (position ids) with a slot that holds its door and starts within the next hour. */
export function doorsStartingSoon(slots: readonly DockSlot[], now: number): Set<string> {
  const soon = new Set<string>();
  for (const slot of slots) {
    if (
      (slot.status === 'booked' || slot.status === 'arrived') &&
      slot.startsAt >= now &&
      slot.startsAt <= now + HOUR_MS
    ) {
      soon.add(slot.positionId);
    }
  }
  return soon;
}

/** Hours of `span` that `slots` cover, overlaps between them counted once. */
export function coveredHours(spans: readonly Span[], within: Span): number {
  const parts = spans
    .map((s) => ({
      startsAt: Math.max(s.startsAt, within.startsAt),
      endsAt: Math.min(s.endsAt, within.endsAt),
    }))
    .filter((s) => s.endsAt > s.startsAt)
    .sort((a, b) => a.startsAt - b.startsAt);
  let total = 0;
  let reach = -Infinity;
  for (const part of parts) {
    const from = Math.max(part.startsAt, reach);
    if (part.endsAt > from) total += part.endsAt - from;
    reach = Math.max(reach, part.endsAt);
  }
  return total / HOUR_MS;
}

/** A door's day: hours booked (slots holding the door) out of the day's hours. */
export function bookedHours(slots: readonly DockSlot[], door: string, day: Span): number {
  return coveredHours(
    slots.filter((slot) => slot.positionId === door && holdsDoor(slot.status)),
    day,
  );
}

/** How far from its slot a check-in still counts as that slot's (as the server matches). */
export const MATCH_WINDOW_MS = 12 * HOUR_MS;

/**
 * The booked slot a gate check-in of `trailerId` with `reference` would
 * mark arrived, as the server picks it: in the yard, near its time, naming
 * the trailer (first) or carrying the reference (without case or
 * surrounding spaces), the nearest in time. Its door is the door to suggest.
 */
export function slotForCheckIn(
  slots: readonly DockSlot[],
  yardId: string,
  trailerId: string,
  reference: string,
  now: number,
): DockSlot | undefined {
  const wanted = reference.trim().toLowerCase();
  let best: DockSlot | undefined;
  let bestByTrailer = false;
  for (const slot of slots) {
    if (slot.yardId !== yardId || slot.status !== 'booked') continue;
    if (now < slot.startsAt - MATCH_WINDOW_MS || now > slot.endsAt + MATCH_WINDOW_MS) continue;
    const byTrailer = trailerId !== '' && slot.trailerId === trailerId;
    const byReference = wanted !== '' && slot.reference.trim().toLowerCase() === wanted;
    if (!byTrailer && !byReference) continue;
    const nearer = !best || Math.abs(slot.startsAt - now) < Math.abs(best.startsAt - now);
    if (!best || (byTrailer && !bestByTrailer) || (byTrailer === bestByTrailer && nearer)) {
      best = slot;
      bestByTrailer = byTrailer;
    }
  }
  return best;
}
