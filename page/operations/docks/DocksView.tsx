// The Docks view of the current yard: one row per dock door, the day's hours
// across, slots drawn to scale with a line for now. Managers book by
// dragging on a door's row or with the form, move a slot by dragging it (a
// drop that would overlap another slot shows refused before release), and
// cancel or mark a late slot as a no-show. The form does everything a drag
// does, for the keyboard.
import {
  memo,
  useEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import { errorText } from '../../shell/errorText';
import type { MessageTone } from '../dashboardSession';
import { useCapabilities, useDashboardState, useSession, useYardView } from '../sessionContext';
import { StatusLine } from '../StatusLine';
import {
  clockText,
  conflictOf,
  dayFromKey,
  dayKey,
  dayOf,
  HOUR_MS,
  isLate,
  movedTo,
  scaleForDay,
  slotBox,
  slotTimeProblem,
  STATUS_LABELS,
  STEP_MS,
  timeAt,
  timeOnDay,
  widthOf,
  xOf,
  type DockSlot,
  type Span,
  type TimeScale,
} from './dockSchedule';
import type { YardPosition } from '../../map/layoutModel';
import { useDockSlots } from './useDockSlots';
import './docks.css';

export const PX_PER_HOUR = 96;
/** The hour shown at the left when a day opens (now's hour less one, on today). */
const FIRST_HOUR_SHOWN = 6;
const ROW_HEIGHT = 56;

interface Draft {
  slotId: string;
  positionId: string;
  startsAt: number;
  endsAt: number;
}

interface Drag {
  kind: 'book' | 'move';
  slot?: DockSlot;
  pointerId: number;
  originX: number;
  originRow: number;
  anchor: number;
  moved: boolean;
  draft: Draft;
}

const NO_SLOTS: DockSlot[] = [];

interface RowActions {
  startBooking(event: ReactPointerEvent<HTMLDivElement>, row: number): void;
  startMove(event: ReactPointerEvent<HTMLButtonElement>, slot: DockSlot, row: number): void;
  /** A click: `detail` 0 for the keyboard's. */
  clicked(slot: DockSlot, detail: number): void;
}

interface DoorRowProps {
  door: YardPosition;
  row: number;
  slots: readonly DockSlot[];
  scale: TimeScale;
  now: number;
  selectedId: string;
  /** The slot a drag has lifted: drawn faded under its draft. */
  ghostedId: string;
  actions: RowActions;
}

/** One door's row and its slots; re-rendered only when what it shows changes. */
const DoorRow = memo(
  function DoorRow({ door, row, slots, scale, now, selectedId, ghostedId, actions }: DoorRowProps) {
    const hasGhost = slots.some((slot) => slot.id === ghostedId);
    return (
      <div
        className="docks-row"
        data-door={door.name}
        style={{ top: row * ROW_HEIGHT, height: ROW_HEIGHT, backgroundSize: `${PX_PER_HOUR}px 100%` }}
        onPointerDown={(event) => actions.startBooking(event, row)}
      >
        {slots.map((slot) => {
          const box = slotBox(scale, slot)!;
          const late = isLate(slot, now);
          const status = late ? 'Late' : (STATUS_LABELS[slot.status] ?? slot.status);
          return (
            <button
              key={slot.id}
              type="button"
              className={`dock-slot dock-slot--${slot.status}${late ? ' dock-slot--late' : ''}${selectedId === slot.id ? ' dock-slot--selected' : ''}${hasGhost && ghostedId === slot.id ? ' dock-slot--ghosted' : ''}`}
              style={{ left: box.left, width: Math.max(box.width, 6) }}
              aria-label={`${door.name}, ${clockText(slot.startsAt)} to ${clockText(slot.endsAt)}, ${slot.carrierName}, ${slot.reference}, ${status}`}
              title={`${clockText(slot.startsAt)}–${clockText(slot.endsAt)} ${slot.carrierName} · ${slot.reference}`}
              onPointerDown={(event) => actions.startMove(event, slot, row)}
              onClick={(event) => actions.clicked(slot, event.detail)}
            >
              <span className="dock-slot-carrier">{slot.carrierName}</span>
              <span className="dock-slot-meta">
                {slot.reference} · {status}
              </span>
            </button>
          );
        })}
      </div>
    );
  },
  // The ghost mark matters only to the row holding that slot.
  (a, b) =>
    a.door === b.door &&
    a.row === b.row &&
    a.slots === b.slots &&
    a.scale === b.scale &&
    a.now === b.now &&
    a.selectedId === b.selectedId &&
    a.actions === b.actions &&
    a.slots.some((s) => s.id === a.ghostedId) === b.slots.some((s) => s.id === b.ghostedId) &&
    (!a.slots.some((s) => s.id === a.ghostedId) || a.ghostedId === b.ghostedId),
);

function useNow(periodMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}

export function DocksView({ shown }: { shown: boolean }) {
  const session = useSession();
  const { customers } = useDashboardState();
  const { currentYard, yardPositions, yardTrailers } = useYardView();
  const { isManager } = useCapabilities();
  const { state, store } = useDockSlots();
  const now = useNow();
  const [day, setDay] = useState(() => dayOf(Date.now()).startsAt);
  const [message, setMessage] = useState<{ text: string; tone: MessageTone }>({ text: '', tone: 'info' });
  const [selectedId, setSelectedId] = useState('');
  const [drag, setDrag] = useState<Drag | null>(null);
  const [busy, setBusy] = useState(false);
  const rowsRef = useRef<HTMLDivElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);

  const doors = useMemo(
    () =>
      yardPositions
        .filter((p) => p.type === 'dock')
        .sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true })),
    [yardPositions],
  );
  const yardId = currentYard?.id ?? '';
  const scale = useMemo(() => scaleForDay(day, PX_PER_HOUR), [day]);
  const yardSlots = useMemo(
    () => state.slots.filter((slot) => slot.yardId === yardId),
    [state.slots, yardId],
  );
  const daySlots = useMemo(
    () => yardSlots.filter((slot) => slot.status !== 'cancelled' && slotBox(scale, slot)),
    [yardSlots, scale],
  );
  const selected = yardSlots.find((slot) => slot.id === selectedId);
  const slotsByDoor = useMemo(() => {
    const byDoor = new Map<string, DockSlot[]>();
    for (const slot of daySlots) {
      const list = byDoor.get(slot.positionId);
      if (list) list.push(slot);
      else byDoor.set(slot.positionId, [slot]);
    }
    return byDoor;
  }, [daySlots]);
  const hours = useMemo(() => {
    const marks: number[] = [];
    for (let t = scale.dayStart; t < scale.dayEnd; t += HOUR_MS) marks.push(t);
    return marks;
  }, [scale]);

  const [form, setForm] = useState({
    positionId: '',
    start: '08:00',
    end: '09:00',
    direction: 'inbound',
    carrierName: '',
    reference: '',
    customerId: '',
    trailerId: '',
  });
  const formDoor = form.positionId || doors[0]?.id || '';

  async function run(work: () => Promise<unknown>, done: string): Promise<boolean> {
    setBusy(true);
    setMessage({ text: '', tone: 'info' });
    try {
      await work();
      setMessage({ text: done, tone: 'success' });
      await store.refresh();
      void session.readActivity();
      return true;
    } catch (error) {
      setMessage({ text: errorText(error, 'Unable to update the dock schedule.'), tone: 'error' });
      await store.refresh();
      return false;
    } finally {
      setBusy(false);
    }
  }

  function doorName(id: string): string {
    return doors.find((door) => door.id === id)?.name ?? 'That door';
  }

  // ---- the form ----
  const formSpan: Span | undefined = (() => {
    const startsAt = timeOnDay(day, form.start);
    const endsAt = timeOnDay(day, form.end);
    if (startsAt === undefined || endsAt === undefined) return undefined;
    // An end at or before the start on the clock is the next day's (a slot across midnight).
    return { startsAt, endsAt: endsAt <= startsAt ? endsAt + (dayOf(day).endsAt - day) : endsAt };
  })();
  const formConflict = formSpan ? conflictOf(yardSlots, formDoor, formSpan, selected?.id ?? '') : undefined;

  function submitForm(event: FormEvent) {
    event.preventDefault();
    if (!formDoor)
      return setMessage({ text: 'This yard has no dock doors. Add a dock on the map first.', tone: 'error' });
    if (!formSpan) return setMessage({ text: 'Enter the start and end as HH:MM.', tone: 'error' });
    const problem = slotTimeProblem(formSpan, Date.now());
    if (problem) return setMessage({ text: problem, tone: 'error' });
    if (formConflict)
      return setMessage({
        text: `${doorName(formDoor)} is already booked then (${formConflict.carrierName}). Choose another time or door.`,
        tone: 'error',
      });
    if (selected) {
      void run(
        () =>
          session.call('changeDockSlot', {
            slotId: selected.id,
            positionId: formDoor,
            startsAt: formSpan.startsAt,
            endsAt: formSpan.endsAt,
          }),
        `Slot moved to ${doorName(formDoor)}, ${clockText(formSpan.startsAt)}–${clockText(formSpan.endsAt)}.`,
      );
      return;
    }
    if (!form.carrierName.trim() || !form.reference.trim())
      return setMessage({ text: 'Enter the carrier and the reference.', tone: 'error' });
    const request: Record<string, unknown> = {
      positionId: formDoor,
      startsAt: formSpan.startsAt,
      endsAt: formSpan.endsAt,
      direction: form.direction,
      carrierName: form.carrierName,
      reference: form.reference,
    };
    if (form.customerId) request.customerId = form.customerId;
    if (form.trailerId) request.trailerId = form.trailerId;
    void run(
      () => session.call('bookDockSlot', request),
      `Slot booked on ${doorName(formDoor)}, ${clockText(formSpan.startsAt)}–${clockText(formSpan.endsAt)}.`,
    ).then((ok) => {
      // The form moves on to the time after the booked slot, ready for the next truck.
      const next = movedTo(formSpan, formSpan.endsAt);
      if (ok)
        setForm((f) => ({
          ...f,
          start: clockText(next.startsAt),
          end: clockText(next.endsAt),
          carrierName: '',
          reference: '',
          customerId: '',
          trailerId: '',
        }));
    });
  }

  function select(slot: DockSlot | undefined): void {
    setSelectedId(slot?.id ?? '');
    if (slot)
      setForm((f) => ({
        ...f,
        positionId: slot.positionId,
        start: clockText(slot.startsAt),
        end: clockText(slot.endsAt),
      }));
  }

  // ---- dragging ----
  function pointerPlace(event: { clientX: number; clientY: number }): { x: number; row: number } {
    const box = rowsRef.current?.getBoundingClientRect();
    if (!box) return { x: 0, row: 0 };
    const row = Math.min(doors.length - 1, Math.max(0, Math.floor((event.clientY - box.top) / ROW_HEIGHT)));
    return { x: event.clientX - box.left, row };
  }

  function startBooking(event: ReactPointerEvent<HTMLDivElement>, row: number) {
    // A finger on an empty row scrolls the day; touch books through the form.
    if (
      !isManager ||
      busy ||
      event.button !== 0 ||
      event.target !== event.currentTarget ||
      event.pointerType === 'touch'
    )
      return;
    const { x } = pointerPlace(event);
    const at = Math.min(timeAt(scale, x), scale.dayEnd - STEP_MS);
    rowsRef.current?.setPointerCapture?.(event.pointerId);
    setDrag({
      kind: 'book',
      pointerId: event.pointerId,
      originX: x,
      originRow: row,
      anchor: at,
      moved: false,
      draft: { slotId: '', positionId: doors[row].id, startsAt: at, endsAt: at + STEP_MS },
    });
  }

  function movable(slot: DockSlot): boolean {
    return isManager && !busy && (slot.status === 'booked' || slot.status === 'arrived');
  }

  function startMove(event: ReactPointerEvent<HTMLButtonElement>, slot: DockSlot, row: number) {
    if (!movable(slot) || event.button !== 0) return;
    event.stopPropagation();
    const { x } = pointerPlace(event);
    rowsRef.current?.setPointerCapture?.(event.pointerId);
    setDrag({
      kind: 'move',
      slot,
      pointerId: event.pointerId,
      originX: x,
      originRow: row,
      anchor: slot.startsAt,
      moved: false,
      draft: { slotId: slot.id, positionId: slot.positionId, startsAt: slot.startsAt, endsAt: slot.endsAt },
    });
  }

  function dragTo(event: ReactPointerEvent<HTMLDivElement>) {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { x, row } = pointerPlace(event);
    const moved = drag.moved || Math.abs(x - drag.originX) > 4 || row !== drag.originRow;
    let draft: Draft;
    if (drag.kind === 'book') {
      const at = timeAt(scale, x);
      const startsAt = Math.min(drag.anchor, at);
      const endsAt = Math.max(drag.anchor + STEP_MS, at);
      draft = { ...drag.draft, startsAt: at < drag.anchor ? startsAt : drag.anchor, endsAt };
    } else {
      const shift = Math.round((((x - drag.originX) / scale.pxPerHour) * HOUR_MS) / STEP_MS) * STEP_MS;
      const span = movedTo(drag.slot!, drag.anchor + shift);
      draft = { ...drag.draft, positionId: doors[row]?.id ?? drag.draft.positionId, ...span };
    }
    setDrag({ ...drag, moved, draft });
  }

  function endDrag(event: ReactPointerEvent<HTMLDivElement>) {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { draft, kind, slot, moved } = drag;
    setDrag(null);
    if (kind === 'move' && slot && !moved) return select(slot);
    const refused = draftRefusal(draft);
    if (refused) return setMessage({ text: refused, tone: 'error' });
    if (kind === 'book') {
      setSelectedId('');
      setForm((f) => ({
        ...f,
        positionId: draft.positionId,
        start: clockText(draft.startsAt),
        end: clockText(draft.endsAt),
      }));
      setMessage({
        text: `Enter the carrier and reference to book ${doorName(draft.positionId)}, ${clockText(draft.startsAt)}–${clockText(draft.endsAt)}.`,
        tone: 'info',
      });
      document.getElementById('dock-carrier')?.focus();
      return;
    }
    if (slot && (draft.positionId !== slot.positionId || draft.startsAt !== slot.startsAt)) {
      void run(
        () =>
          session.call('changeDockSlot', {
            slotId: slot.id,
            positionId: draft.positionId,
            startsAt: draft.startsAt,
            endsAt: draft.endsAt,
          }),
        `Slot moved to ${doorName(draft.positionId)}, ${clockText(draft.startsAt)}–${clockText(draft.endsAt)}.`,
      );
    }
  }

  // The rows get one stable set of actions, so that a drag re-renders only the row whose slot it lifts.
  // A press on a slot that can be dragged selects it on release (endDrag); any other click selects at once.
  function clicked(slot: DockSlot, detail: number): void {
    if (detail === 0 || !movable(slot)) select(slot);
  }
  const latest = useRef({ startBooking, startMove, clicked });
  latest.current = { startBooking, startMove, clicked };
  const rowActions = useMemo<RowActions>(
    () => ({
      startBooking: (event, row) => latest.current.startBooking(event, row),
      startMove: (event, slot, row) => latest.current.startMove(event, slot, row),
      clicked: (slot, detail) => latest.current.clicked(slot, detail),
    }),
    [],
  );

  function draftRefusal(draft: Draft): string {
    const conflict = conflictOf(yardSlots, draft.positionId, draft, draft.slotId);
    if (conflict)
      return `${doorName(draft.positionId)} is already booked then (${conflict.carrierName}). Choose another time or door.`;
    return slotTimeProblem(draft, Date.now());
  }

  // A day opens at the working hours, or today at the hour before now.
  const hasDoors = doors.length > 0;
  useEffect(() => {
    const grid = gridRef.current;
    if (!grid || !shown) return;
    const today = Date.now() >= scale.dayStart && Date.now() < scale.dayEnd;
    const first = today
      ? Math.max(scale.dayStart, Date.now() - HOUR_MS)
      : scale.dayStart + FIRST_HOUR_SHOWN * HOUR_MS;
    grid.scrollLeft = Math.max(0, xOf(scale, first));
  }, [scale, shown, hasDoors]);

  const draftRefused = drag?.moved ? draftRefusal(drag.draft) : '';
  const nowX = now >= scale.dayStart && now < scale.dayEnd ? xOf(scale, now) : null;
  const todayKey = dayKey(Date.now());

  if (!shown) return null;
  return (
    <section className="dash-panel docks-view">
      <div className="section-heading section-heading--actions">
        <div>
          <h2>Docks</h2>
          <p>
            {currentYard ? currentYard.name : 'No yard selected'} · {doors.length}{' '}
            {doors.length === 1 ? 'door' : 'doors'} · {daySlots.length}{' '}
            {daySlots.length === 1 ? 'slot' : 'slots'} on this day
          </p>
        </div>
        <div className="docks-day" role="group" aria-label="Day">
          <button
            type="button"
            className="button button--ghost"
            onClick={() => setDay(dayOf(day - 1).startsAt)}
          >
            Previous day
          </button>
          <input
            type="date"
            aria-label="Day shown"
            value={dayKey(day)}
            onChange={(event) => {
              const start = dayFromKey(event.target.value);
              if (start !== undefined) setDay(start);
            }}
          />
          <button
            type="button"
            className="button button--ghost"
            disabled={dayKey(day) === todayKey}
            onClick={() => setDay(dayOf(Date.now()).startsAt)}
          >
            Today
          </button>
          <button
            type="button"
            className="button button--ghost"
            onClick={() => setDay(dayOf(scale.dayEnd).startsAt)}
          >
            Next day
          </button>
        </div>
      </div>
      {state.failed && <StatusLine text="Unable to load the dock schedule." tone="error" />}
      {doors.length === 0 ? (
        <p className="empty-state">This yard has no dock doors yet. Docks added on the map appear here.</p>
      ) : (
        <div className="docks-grid" role="region" aria-label="Dock schedule" tabIndex={0} ref={gridRef}>
          <div className="docks-names">
            <div className="docks-corner">Door</div>
            {doors.map((door) => (
              <div key={door.id} className="docks-name" style={{ height: ROW_HEIGHT }} title={door.name}>
                {door.name}
              </div>
            ))}
          </div>
          <div className="docks-timeline" style={{ width: widthOf(scale) }}>
            <div className="docks-hours" aria-hidden="true">
              {hours.map((t) => (
                <span key={t} className="docks-hour" style={{ left: xOf(scale, t), width: PX_PER_HOUR }}>
                  {clockText(t)}
                </span>
              ))}
            </div>
            <div
              className={`docks-rows${drag ? ' docks-rows--dragging' : ''}`}
              ref={rowsRef}
              style={{ height: doors.length * ROW_HEIGHT }}
              onPointerMove={dragTo}
              onPointerUp={endDrag}
              onPointerCancel={() => setDrag(null)}
            >
              {doors.map((door, row) => (
                <DoorRow
                  key={door.id}
                  door={door}
                  row={row}
                  slots={slotsByDoor.get(door.id) ?? NO_SLOTS}
                  scale={scale}
                  now={now}
                  selectedId={selectedId}
                  ghostedId={drag?.kind === 'move' && drag.moved ? (drag.slot?.id ?? '') : ''}
                  actions={rowActions}
                />
              ))}
              {drag?.moved &&
                (() => {
                  const row = doors.findIndex((door) => door.id === drag.draft.positionId);
                  const box = slotBox(scale, drag.draft);
                  if (row < 0 || !box) return null;
                  return (
                    <div
                      className={`dock-draft${draftRefused ? ' dock-draft--refused' : ''}`}
                      data-refused={draftRefused ? 'true' : 'false'}
                      style={{
                        top: row * ROW_HEIGHT + 4,
                        left: box.left,
                        width: box.width,
                        height: ROW_HEIGHT - 8,
                      }}
                      aria-hidden="true"
                    >
                      <span>
                        {clockText(drag.draft.startsAt)}–{clockText(drag.draft.endsAt)}
                      </span>
                      <span className={draftRefused ? 'dock-draft-refusal' : undefined}>
                        {draftRefused ? 'Taken' : 'Free'}
                      </span>
                    </div>
                  );
                })()}
              {nowX !== null && (
                <div
                  className="docks-now"
                  style={{ left: nowX }}
                  aria-hidden="true"
                  title={`Now ${clockText(now)}`}
                />
              )}
            </div>
          </div>
        </div>
      )}
      <StatusLine text={message.text} tone={message.tone} />
      {selected && (
        <div className="docks-selected" role="region" aria-label="Selected slot">
          <p>
            <strong>{selected.carrierName}</strong> · {selected.reference} · {doorName(selected.positionId)},{' '}
            {clockText(selected.startsAt)}–{clockText(selected.endsAt)} ·{' '}
            {selected.direction === 'outbound' ? 'Outbound' : 'Inbound'} ·{' '}
            {isLate(selected, now) ? 'Late' : (STATUS_LABELS[selected.status] ?? selected.status)}
            {selected.trailerUnitNumber && ` · ${selected.trailerUnitNumber}`}
            {selected.customerName && ` · ${selected.customerName}`}
          </p>
          <div className="form-row">
            {isManager && (selected.status === 'booked' || selected.status === 'arrived') && (
              <button
                type="button"
                className="button button--danger"
                disabled={busy}
                onClick={() =>
                  void run(
                    () => session.call('cancelDockSlot', { slotId: selected.id }),
                    'Slot cancelled.',
                  ).then((ok) => ok && setSelectedId(''))
                }
              >
                Cancel Slot
              </button>
            )}
            {isManager && isLate(selected, now) && (
              <button
                type="button"
                className="button"
                disabled={busy}
                onClick={() =>
                  void run(
                    () => session.call('markDockSlotNoShow', { slotId: selected.id }),
                    'Slot marked as a no-show.',
                  )
                }
              >
                Mark No-Show
              </button>
            )}
            <button type="button" className="button button--ghost" onClick={() => select(undefined)}>
              Close
            </button>
          </div>
        </div>
      )}
      {isManager && doors.length > 0 && (
        <form
          className="docks-form"
          onSubmit={submitForm}
          aria-label={selected ? 'Move slot' : 'Book a slot'}
        >
          <h3>{selected ? 'Move the selected slot' : 'Book a slot'}</h3>
          <div className="form-row">
            <label className="field">
              <span className="field-label">Door</span>
              <select
                value={formDoor}
                onChange={(event) => setForm({ ...form, positionId: event.target.value })}
              >
                {doors.map((door) => (
                  <option key={door.id} value={door.id}>
                    {door.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span className="field-label">Start</span>
              <input
                type="time"
                step={900}
                required
                value={form.start}
                onChange={(event) => setForm({ ...form, start: event.target.value })}
              />
            </label>
            <label className="field">
              <span className="field-label">End</span>
              <input
                type="time"
                step={900}
                required
                value={form.end}
                onChange={(event) => setForm({ ...form, end: event.target.value })}
              />
            </label>
            {!selected && (
              <>
                <label className="field">
                  <span className="field-label">Direction</span>
                  <select
                    value={form.direction}
                    onChange={(event) => setForm({ ...form, direction: event.target.value })}
                  >
                    <option value="inbound">Inbound</option>
                    <option value="outbound">Outbound</option>
                  </select>
                </label>
                <label className="field field--wide">
                  <span className="field-label">Carrier</span>
                  <input
                    id="dock-carrier"
                    required
                    maxLength={100}
                    value={form.carrierName}
                    onChange={(event) => setForm({ ...form, carrierName: event.target.value })}
                  />
                </label>
                <label className="field field--wide">
                  <span className="field-label">Reference</span>
                  <input
                    required
                    maxLength={100}
                    placeholder="BOL, load or order number"
                    value={form.reference}
                    onChange={(event) => setForm({ ...form, reference: event.target.value })}
                  />
                </label>
                <label className="field">
                  <span className="field-label">Customer</span>
                  <select
                    value={form.customerId}
                    onChange={(event) => setForm({ ...form, customerId: event.target.value })}
                  >
                    <option value="">None</option>
                    {customers
                      .filter((c) => c.active)
                      .map((c) => (
                        <option key={c.id} value={c.id}>
                          {c.name}
                        </option>
                      ))}
                  </select>
                </label>
                <label className="field">
                  <span className="field-label">Trailer</span>
                  <select
                    value={form.trailerId}
                    onChange={(event) => setForm({ ...form, trailerId: event.target.value })}
                  >
                    <option value="">None</option>
                    {yardTrailers.map((t) => (
                      <option key={t.id} value={t.id}>
                        {t.unitNumber}
                      </option>
                    ))}
                  </select>
                </label>
              </>
            )}
            <button type="submit" className="button" disabled={busy}>
              {selected ? 'Move Slot' : 'Book Slot'}
            </button>
          </div>
          {formConflict && (
            <p className="field-note field-note--problem" role="note">
              {doorName(formDoor)} is already booked then ({formConflict.carrierName}).
            </p>
          )}
        </form>
      )}
    </section>
  );
}
