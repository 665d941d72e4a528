// Door utilisation: per dock door and day, the hours booked (slots that hold
// the door) and the hours a trailer stood on it (from the recorded moves
// onto and off it), each out of the day's hours. Plain functions of a report
// snapshot; the report kind "Door Utilisation" shows them.
import type { StoredDocument } from '../records';
import { text, timeMillis } from '../records';
import { CHECK_EVERY, runAtOnce, sortSteps, type Steps } from '../../shell/slices';
import {
  coveredHours,
  dayFromKey,
  dayKey,
  dayOf,
  holdsDoor,
  HOUR_MS,
  readDockSlot,
  type DockSlot,
  type Span,
} from './dockSchedule';

export interface DoorDay {
  day: string;
  yardId: string;
  doorId: string;
  door: string;
  hoursBooked: number;
  hoursOccupied: number;
  /** The day's length: 24, or 23 or 25 on a clock change. */
  dayHours: number;
}

export interface UtilisationInput {
  positions: readonly StoredDocument[];
  events: readonly StoredDocument[];
  dockSlots: readonly StoredDocument[];
  generated: Date;
}

/**
 * The spans each door was occupied, from the activity records that name it
 * as `toPositionId` (a trailer landed) and `fromPositionId` (it left). A
 * trailer leaving with no recorded landing, or standing there now with none,
 * counts from the beginning; one still there counts until the snapshot.
 */
export function occupiedSpans(input: UtilisationInput): Map<string, Span[]> {
  return runAtOnce(occupiedSpanSteps(input));
}

/** `occupiedSpans` as steps, for a large activity log read a slice at a time. */
export function* occupiedSpanSteps(input: UtilisationInput): Steps<Map<string, Span[]>> {
  // Only the records that name a position can open or close a span.
  const timed: { event: StoredDocument; at: number }[] = [];
  let read = 0;
  for (const event of input.events) {
    if (++read % CHECK_EVERY === 0) yield;
    if (!text(event.data.fromPositionId) && !text(event.data.toPositionId)) continue;
    const at = timeMillis(event.data.occurredAt);
    if (at !== undefined) timed.push({ event, at });
  }
  const moves = yield* sortSteps(timed, (a, b) => a.at - b.at);
  const spans = new Map<string, Span[]>();
  const since = new Map<string, number>();
  const add = (door: string, span: Span) => {
    if (span.endsAt <= span.startsAt) return;
    let list = spans.get(door);
    if (!list) spans.set(door, (list = []));
    list.push(span);
  };
  let checked = 0;
  for (const { event, at } of moves) {
    if (++checked % CHECK_EVERY === 0) yield;
    const from = text(event.data.fromPositionId);
    const to = text(event.data.toPositionId);
    if (from) {
      add(from, { startsAt: since.get(from) ?? -Infinity, endsAt: at });
      since.delete(from);
    }
    if (to) since.set(to, at);
  }
  const now = input.generated.getTime();
  for (const [door, start] of since) add(door, { startsAt: start, endsAt: now });
  for (const position of input.positions) {
    if (
      text(position.data.occupiedByTrailerId) &&
      !since.has(position.id) &&
      text(position.data.type) === 'dock'
    ) {
      const list = spans.get(position.id) ?? [];
      // Standing there with no landing recorded after its last departure.
      const last = list.reduce((latest, span) => Math.max(latest, span.endsAt), -Infinity);
      add(position.id, { startsAt: last, endsAt: now });
    }
  }
  return spans;
}

const unitOrder = new Intl.Collator(undefined, { numeric: true });

/** The day keys from `from` through `through`, inclusive; none when either is unreadable. */
export function daysBetween(from: string, through: string): string[] {
  const start = dayFromKey(from);
  const end = dayFromKey(through);
  if (start === undefined || end === undefined) return [];
  const days: string[] = [];
  for (let day = start; day <= end; day = dayOf(day).endsAt) days.push(dayKey(day));
  return days;
}

/**
 * One row per dock door and day in the range, doors of `yard` only when
 * given; doors are the yard's docks and any door a slot names. Days run from
 * `from` (else the first slot's or move's day) through `through` (else the
 * snapshot's day).
 */
export function doorUtilisation(
  input: UtilisationInput,
  yard: string,
  from: string,
  through: string,
  occupied = occupiedSpans(input),
): DoorDay[] {
  const slots = input.dockSlots
    .map(readDockSlot)
    .filter((slot): slot is DockSlot => slot !== undefined && holdsDoor(slot.status));
  const doors = new Map<string, { yardId: string; name: string }>();
  for (const position of input.positions) {
    if (text(position.data.type) === 'dock')
      doors.set(position.id, {
        yardId: text(position.data.yardId),
        name: text(position.data.name) || position.id,
      });
  }
  for (const slot of slots)
    if (!doors.has(slot.positionId))
      doors.set(slot.positionId, { yardId: slot.yardId, name: slot.positionName || slot.positionId });
  const shown = [...doors]
    .filter(([, door]) => !yard || door.yardId === yard)
    .sort((a, b) => unitOrder.compare(a[1].name, b[1].name));

  let first = from;
  if (!first) {
    const earliest = Math.min(
      ...slots.map((s) => s.startsAt),
      ...[...occupied.values()]
        .flat()
        .map((s) => s.startsAt)
        .filter(Number.isFinite),
    );
    first = dayKey(Number.isFinite(earliest) ? earliest : input.generated.getTime());
  }
  const days = daysBetween(first, through || dayKey(input.generated.getTime()));
  const byDoor = new Map<string, DockSlot[]>();
  for (const slot of slots) {
    let list = byDoor.get(slot.positionId);
    if (!list) byDoor.set(slot.positionId, (list = []));
    list.push(slot);
  }
  const rows: DoorDay[] = [];
  for (const day of days) {
    const span = dayOf(dayFromKey(day)!);
    const dayHours = (span.endsAt - span.startsAt) / HOUR_MS;
    for (const [doorId, door] of shown) {
      rows.push({
        day,
        yardId: door.yardId,
        doorId,
        door: door.name,
        hoursBooked: coveredHours(byDoor.get(doorId) ?? [], span),
        hoursOccupied: coveredHours(occupied.get(doorId) ?? [], span),
        dayHours,
      });
    }
  }
  return rows;
}

/** Per door over the rows: the share of the hours booked and occupied, in percent. */
export function utilisationByDoor(
  rows: readonly DoorDay[],
): Array<{ doorId: string; door: string; booked: number; occupied: number }> {
  const totals = new Map<string, { door: string; booked: number; occupied: number; hours: number }>();
  for (const row of rows) {
    const total = totals.get(row.doorId) ?? { door: row.door, booked: 0, occupied: 0, hours: 0 };
    total.booked += row.hoursBooked;
    total.occupied += row.hoursOccupied;
    total.hours += row.dayHours;
    totals.set(row.doorId, total);
  }
  return [...totals].map(([doorId, t]) => ({
    doorId,
    door: t.door,
    booked: t.hours ? (100 * t.booked) / t.hours : 0,
    occupied: t.hours ? (100 * t.occupied) / t.hours : 0,
  }));
}
