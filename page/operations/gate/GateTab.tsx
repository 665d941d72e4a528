// The Gate tab: check trucks in and out of the current yard, and today's gate
// log. Check-in finds a trailer that left as its number is typed (or adds a
// new one), takes what the guard records and parks it on the suggested open
// spot or one picked on the small map; check-out shows the arrival seal
// beside the departure seal and asks before recording a different one. Every
// field is reached with Tab, and Enter checks the truck in or out.
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { activeCustomers } from '../customers';
import { slotForCheckIn } from '../docks/dockSchedule';
import { useDockSlots } from '../docks/useDockSlots';
import type { YardPosition } from '../../map/layoutModel';
import { StatusLine } from '../StatusLine';
import type { MessageTone } from '../dashboardSession';
import { errorText } from '../../shell/errorText';
import { useCapabilities, useDashboardState, useSession, useYardView } from '../sessionContext';
import { useBusy } from '../useBusy';
import {
  directionLabel,
  fieldProblem,
  GATE_LIMITS,
  INSPECTION_LABELS,
  lookUpCheckIn,
  openSpotsForArrival,
  openVisitsByTrailer,
  sealNeedsConfirmation,
  suggestedSpotId,
  todaysGateLog,
  trailersForCheckOut,
  type Inspection,
} from './gate';
import './gate.css';

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

interface Note {
  text: string;
  tone: MessageTone;
}

const NO_NOTE: Note = { text: '', tone: 'info' };

const EMPTY_CHECK_IN = {
  unitNumber: 'TR-',
  carrierName: '',
  truckDriverName: '',
  tractorPlate: '',
  sealNumber: '',
  reference: '',
  inspection: 'not_checked' as Inspection,
  inspectionNote: '',
  loadStatus: 'empty',
  customerId: '',
  newTrailer: false,
};

const EMPTY_CHECK_OUT = {
  trailerId: '',
  carrierName: '',
  truckDriverName: '',
  tractorPlate: '',
  sealNumber: '',
};

export function GateTab({ shown }: { shown: boolean }) {
  const session = useSession();
  const { canOperateTrailers } = useCapabilities();
  const { visits, currentYardId } = useDashboardState();
  useEffect(() => {
    if (shown && canOperateTrailers) void session.readVisits().catch(() => undefined);
  }, [shown, canOperateTrailers, session, currentYardId]);
  if (!canOperateTrailers) {
    return (
      <section className="dash-panel">
        <p className="empty-state">Only admins and switcher drivers work the gate.</p>
      </section>
    );
  }
  return (
    <div className="gate">
      <CheckInForm />
      <CheckOutForm />
      {shown && <GateLog visits={visits} yardId={currentYardId} />}
    </div>
  );
}

function TextField({
  label,
  value,
  limit,
  onChange,
  disabled,
  required,
  id,
}: {
  label: string;
  value: string;
  limit: number;
  onChange: (value: string) => void;
  disabled: boolean;
  required?: boolean;
  id?: string;
}) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <input
        id={id}
        value={value}
        maxLength={limit}
        required={required}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

function CheckInForm() {
  const session = useSession();
  const state = useDashboardState();
  const { index, currentYard } = useYardView();
  const [form, setForm] = useState(EMPTY_CHECK_IN);
  const [spotId, setSpotId] = useState<string | null>(null);
  const [note, setNote] = useState<Note>(NO_NOTE);
  const [busy, runBusy] = useBusy();
  const set = (changes: Partial<typeof EMPTY_CHECK_IN>) =>
    setForm((previous) => ({ ...previous, ...changes }));
  // After a check-in the number field takes the focus for the next truck, once it is enabled again.
  const unitField = useRef<HTMLInputElement>(null);
  const [checkedIn, setCheckedIn] = useState(0);
  useEffect(() => {
    if (checkedIn > 0 && !busy) unitField.current?.focus();
  }, [checkedIn, busy]);

  const lookup = useMemo(
    () => lookUpCheckIn(form.unitNumber, state.trailers, index),
    [form.unitNumber, state.trailers, index],
  );
  const spots = useMemo(
    () => openSpotsForArrival(currentYard, state.positions),
    [currentYard, state.positions],
  );
  const parkingSpot = useMemo(
    () => suggestedSpotId(currentYard, state.positions),
    [currentYard, state.positions],
  );
  // A truck expected at a door (its trailer or reference on a slot of about now) is offered that door.
  const { state: dockSlots } = useDockSlots();
  const slot = useMemo(
    () =>
      currentYard
        ? slotForCheckIn(dockSlots.slots, currentYard.id, lookup.exact?.id ?? '', form.reference, Date.now())
        : undefined,
    [dockSlots.slots, currentYard, lookup.exact, form.reference],
  );
  const slotDoor = slot && spots.some((spot) => spot.id === slot.positionId) ? slot.positionId : '';
  const suggested = slotDoor || parkingSpot;
  // The guard's pick stands while that spot stays open; otherwise the suggestion.
  const chosenSpot =
    spotId !== null && (spotId === '' || spots.some((spot) => spot.id === spotId)) ? spotId : suggested;
  const customers = useMemo(() => activeCustomers(state.customers), [state.customers]);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    const unit = form.unitNumber.trim();
    const problem =
      (unit === '' || unit.toLowerCase() === 'tr-' ? 'Trailer number is required.' : '') ||
      (lookup.inYard
        ? `Trailer number: ${lookup.inYard.unitNumber} is already in the yard. Check it out first.`
        : '') ||
      (lookup.isNew && !form.newTrailer
        ? `Trailer number: no trailer numbered ${unit} has left a yard. Tick "Add as a new trailer" to add it.`
        : '') ||
      fieldProblem('Trailer number', unit, GATE_LIMITS.unitNumber) ||
      fieldProblem('Carrier', form.carrierName, GATE_LIMITS.carrierName, true) ||
      fieldProblem('Truck driver', form.truckDriverName, GATE_LIMITS.truckDriverName) ||
      fieldProblem('Tractor plate', form.tractorPlate, GATE_LIMITS.tractorPlate) ||
      fieldProblem('Seal number', form.sealNumber, GATE_LIMITS.sealNumber) ||
      fieldProblem('Reference', form.reference, GATE_LIMITS.reference) ||
      fieldProblem('Inspection note', form.inspectionNote, GATE_LIMITS.inspectionNote) ||
      (currentYard ? '' : 'Choose a yard first.');
    if (problem) {
      setNote({ text: problem, tone: 'error' });
      return;
    }
    await runBusy(async () => {
      setNote(NO_NOTE);
      try {
        const request: Record<string, unknown> = {
          unitNumber: unit,
          yardId: currentYard!.id,
          carrierName: form.carrierName.trim(),
          truckDriverName: form.truckDriverName.trim(),
          tractorPlate: form.tractorPlate.trim(),
          sealNumber: form.sealNumber.trim(),
          reference: form.reference.trim(),
          inspection: form.inspection,
          inspectionNote: form.inspectionNote.trim(),
          loadStatus: form.loadStatus,
        };
        if (chosenSpot) request.positionId = chosenSpot;
        if (form.customerId) request.customerId = form.customerId;
        if (lookup.isNew) request.newTrailer = true;
        await session.call('checkInTrailer', request);
        const spotName = spots.find((spot) => spot.id === chosenSpot)?.name;
        setForm(EMPTY_CHECK_IN);
        setSpotId(null);
        setNote({
          text: `${unit} checked in${spotName ? ` on ${spotName}` : ''}.`,
          tone: 'success',
        });
        setCheckedIn((count) => count + 1);
        // The lists follow while the guard starts on the next truck.
        void Promise.allSettled([session.operationsRefresh(), session.readVisits()]);
      } catch (error) {
        setNote({ text: errorText(error, 'Unable to check the trailer in.'), tone: 'error' });
      }
    });
  }

  return (
    <section className="dash-panel gate-panel" aria-labelledby="gate-check-in">
      <div className="section-heading">
        <h2 id="gate-check-in">Check In</h2>
        <p>{currentYard ? `Arrivals at ${currentYard.name}` : 'No yard'}</p>
      </div>
      <form className="gate-form" onSubmit={(event) => void submit(event)} aria-label="Check in a trailer">
        <div className="form-row">
          <label className="field field--wide">
            <span className="field-label">Trailer number</span>
            <input
              id="gate-unit"
              ref={unitField}
              value={form.unitNumber}
              maxLength={GATE_LIMITS.unitNumber}
              autoComplete="off"
              disabled={busy}
              aria-describedby="gate-unit-hint"
              onChange={(event) => set({ unitNumber: event.target.value, newTrailer: false })}
            />
          </label>
          <label className="field">
            <span className="field-label">Add as a new trailer</span>
            <input
              type="checkbox"
              checked={form.newTrailer}
              disabled={busy || !lookup.isNew}
              onChange={(event) => set({ newTrailer: event.target.checked })}
            />
          </label>
        </div>
        <p id="gate-unit-hint" className="muted-line" aria-live="polite">
          {lookup.exact
            ? `${lookup.exact.unitNumber} left the yard; checking in returns it.`
            : lookup.inYard
              ? `${lookup.inYard.unitNumber} is already in the yard.`
              : lookup.isNew
                ? `No trailer numbered ${form.unitNumber.trim()}: tick "Add as a new trailer" to add it.`
                : 'Type the trailer number.'}
        </p>
        {lookup.matches.length > 0 && !lookup.exact && (
          <ul className="gate-matches" aria-label="Trailers that left the yard">
            {lookup.matches.map((trailer) => (
              <li key={trailer.id}>
                <button
                  type="button"
                  className="button button--ghost"
                  disabled={busy}
                  onClick={() => set({ unitNumber: trailer.unitNumber, newTrailer: false })}
                >
                  {trailer.unitNumber}
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="form-row">
          <TextField
            label="Carrier"
            value={form.carrierName}
            limit={GATE_LIMITS.carrierName}
            required
            disabled={busy}
            onChange={(v) => set({ carrierName: v })}
          />
          <TextField
            label="Truck driver"
            value={form.truckDriverName}
            limit={GATE_LIMITS.truckDriverName}
            disabled={busy}
            onChange={(v) => set({ truckDriverName: v })}
          />
          <TextField
            label="Tractor plate"
            value={form.tractorPlate}
            limit={GATE_LIMITS.tractorPlate}
            disabled={busy}
            onChange={(v) => set({ tractorPlate: v })}
          />
          <TextField
            label="Seal number"
            value={form.sealNumber}
            limit={GATE_LIMITS.sealNumber}
            disabled={busy}
            onChange={(v) => set({ sealNumber: v })}
          />
          <TextField
            label="Reference"
            value={form.reference}
            limit={GATE_LIMITS.reference}
            disabled={busy}
            onChange={(v) => set({ reference: v })}
          />
        </div>
        <div className="form-row">
          <label className="field">
            <span className="field-label">Inspection</span>
            <select
              value={form.inspection}
              disabled={busy}
              onChange={(event) => set({ inspection: event.target.value as Inspection })}
            >
              {(Object.keys(INSPECTION_LABELS) as Inspection[]).map((key) => (
                <option key={key} value={key}>
                  {INSPECTION_LABELS[key]}
                </option>
              ))}
            </select>
          </label>
          <label className="field field--wide">
            <span className="field-label">Inspection note</span>
            <input
              value={form.inspectionNote}
              maxLength={GATE_LIMITS.inspectionNote}
              disabled={busy}
              onChange={(event) => set({ inspectionNote: event.target.value })}
            />
          </label>
          <label className="field">
            <span className="field-label">Load status</span>
            <select
              value={form.loadStatus}
              disabled={busy}
              onChange={(event) => set({ loadStatus: event.target.value })}
            >
              <option value="empty">Empty</option>
              <option value="loaded">Loaded</option>
            </select>
          </label>
          <label className="field">
            <span className="field-label">Customer</span>
            <select
              value={form.customerId}
              disabled={busy}
              onChange={(event) => set({ customerId: event.target.value })}
            >
              <option value="">None</option>
              {customers.map((customer) => (
                <option key={customer.id} value={customer.id}>
                  {customer.name}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-label">Spot</span>
            <select
              aria-label="Spot"
              value={chosenSpot}
              disabled={busy}
              onChange={(event) => setSpotId(event.target.value)}
            >
              <option value="">No spot (park later)</option>
              {spots.map((spot) => (
                <option key={spot.id} value={spot.id}>
                  {spot.name}
                  {spot.id === suggested
                    ? spot.id === slotDoor
                      ? ' (suggested: its dock slot)'
                      : ' (suggested)'
                    : ''}
                </option>
              ))}
            </select>
          </label>
          <button type="submit" className="button" disabled={busy}>
            Check In
          </button>
        </div>
        <SpotMap
          positions={state.positions}
          yardId={currentYard?.id ?? ''}
          chosen={chosenSpot}
          onPick={setSpotId}
          disabled={busy}
        />
      </form>
      <StatusLine text={note.text} tone={note.tone} />
    </section>
  );
}

/** A small map of the yard's spots: open ones can be picked, the chosen one is marked. */
function SpotMap({
  positions,
  yardId,
  chosen,
  onPick,
  disabled,
}: {
  positions: readonly YardPosition[];
  yardId: string;
  chosen: string;
  onPick: (id: string) => void;
  disabled: boolean;
}) {
  const shown = positions.filter((position) => position.yardId === yardId && position.layoutX !== undefined);
  if (shown.length === 0) return null;
  const box = (p: YardPosition) => ({
    x: p.layoutX ?? 0,
    y: p.layoutY ?? 0,
    w: p.layoutWidth ?? 180,
    h: p.layoutHeight ?? 170,
  });
  const minX = Math.min(...shown.map((p) => box(p).x));
  const minY = Math.min(...shown.map((p) => box(p).y));
  const maxX = Math.max(...shown.map((p) => box(p).x + box(p).w));
  const maxY = Math.max(...shown.map((p) => box(p).y + box(p).h));
  return (
    <svg
      className="gate-map"
      viewBox={`${minX - 20} ${minY - 20} ${maxX - minX + 40} ${maxY - minY + 40}`}
      role="group"
      aria-label="Pick a spot on the map"
    >
      {shown.map((position) => {
        const b = box(position);
        const open = !position.occupiedByTrailerId;
        const className = [
          'gate-map-spot',
          open ? 'open' : 'taken',
          position.id === chosen ? 'chosen' : '',
        ].join(' ');
        const transform = position.layoutRotation
          ? `rotate(${position.layoutRotation} ${b.x + b.w / 2} ${b.y + b.h / 2})`
          : undefined;
        return (
          <g
            key={position.id}
            className={className}
            transform={transform}
            role={open ? 'button' : undefined}
            tabIndex={open && !disabled ? -1 : undefined}
            aria-label={open ? `Park on ${position.name}` : undefined}
            onClick={open && !disabled ? () => onPick(position.id) : undefined}
          >
            <rect x={b.x} y={b.y} width={b.w} height={b.h} rx={8} />
            <text x={b.x + b.w / 2} y={b.y + b.h / 2} textAnchor="middle" dominantBaseline="middle">
              {position.name}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

function CheckOutForm() {
  const session = useSession();
  const state = useDashboardState();
  const { index, currentYard } = useYardView();
  const [form, setForm] = useState(EMPTY_CHECK_OUT);
  const [confirming, setConfirming] = useState(false);
  const [note, setNote] = useState<Note>(NO_NOTE);
  const [busy, runBusy] = useBusy();
  const set = (changes: Partial<typeof EMPTY_CHECK_OUT>) => {
    setConfirming(false);
    setForm((previous) => ({ ...previous, ...changes }));
  };
  const inYard = useMemo(
    () => trailersForCheckOut(state.trailers, state.currentYardId, index),
    [state.trailers, state.currentYardId, index],
  );
  const openVisits = useMemo(() => openVisitsByTrailer(state.visits), [state.visits]);
  const trailer = inYard.find((candidate) => candidate.id === form.trailerId);
  const visit = trailer ? openVisits.get(trailer.id) : undefined;
  const arrivalSeal = visit?.sealNumber ?? '';

  async function checkOut(confirmed: boolean) {
    if (busy) return;
    const problem =
      (trailer ? '' : 'Trailer: choose a trailer in the yard.') ||
      fieldProblem('Carrier', form.carrierName, GATE_LIMITS.carrierName, true) ||
      fieldProblem('Truck driver', form.truckDriverName, GATE_LIMITS.truckDriverName) ||
      fieldProblem('Tractor plate', form.tractorPlate, GATE_LIMITS.tractorPlate) ||
      fieldProblem('Seal number', form.sealNumber, GATE_LIMITS.sealNumber);
    if (problem) {
      setNote({ text: problem, tone: 'error' });
      return;
    }
    if (!confirmed && sealNeedsConfirmation(arrivalSeal, form.sealNumber)) {
      setConfirming(true);
      setNote(NO_NOTE);
      return;
    }
    await runBusy(async () => {
      setNote(NO_NOTE);
      try {
        await session.call('checkOutTrailer', {
          trailerId: trailer!.id,
          carrierName: form.carrierName.trim(),
          truckDriverName: form.truckDriverName.trim(),
          tractorPlate: form.tractorPlate.trim(),
          sealNumber: form.sealNumber.trim(),
          sealMismatchConfirmed: confirmed,
        });
        setForm(EMPTY_CHECK_OUT);
        setConfirming(false);
        setNote({ text: `${trailer!.unitNumber} checked out of the yard.`, tone: 'success' });
        void Promise.allSettled([session.operationsRefresh(), session.readVisits()]);
      } catch (error) {
        setNote({ text: errorText(error, 'Unable to check the trailer out.'), tone: 'error' });
      }
    });
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    void checkOut(false);
  }

  return (
    <section className="dash-panel gate-panel" aria-labelledby="gate-check-out">
      <div className="section-heading">
        <h2 id="gate-check-out">Check Out</h2>
        <p>{currentYard ? `Departures from ${currentYard.name}` : 'No yard'}</p>
      </div>
      <form className="gate-form" onSubmit={submit} aria-label="Check out a trailer">
        <div className="form-row">
          <label className="field field--wide">
            <span className="field-label">Trailer</span>
            <select
              value={form.trailerId}
              disabled={busy}
              onChange={(event) => set({ trailerId: event.target.value })}
            >
              <option value="">Choose a trailer in the yard</option>
              {inYard.map((candidate) => (
                <option key={candidate.id} value={candidate.id}>
                  {candidate.unitNumber}
                </option>
              ))}
            </select>
          </label>
          <TextField
            label="Carrier"
            value={form.carrierName}
            limit={GATE_LIMITS.carrierName}
            required
            disabled={busy}
            onChange={(v) => set({ carrierName: v })}
          />
          <TextField
            label="Truck driver"
            value={form.truckDriverName}
            limit={GATE_LIMITS.truckDriverName}
            disabled={busy}
            onChange={(v) => set({ truckDriverName: v })}
          />
          <TextField
            label="Tractor plate"
            value={form.tractorPlate}
            limit={GATE_LIMITS.tractorPlate}
            disabled={busy}
            onChange={(v) => set({ tractorPlate: v })}
          />
          <label className="field">
            <span className="field-label">Arrival seal</span>
            <output className="gate-arrival-seal" aria-label="Arrival seal">
              {trailer ? arrivalSeal || 'None recorded' : '—'}
            </output>
          </label>
          <TextField
            label="Departure seal"
            value={form.sealNumber}
            limit={GATE_LIMITS.sealNumber}
            disabled={busy}
            onChange={(v) => set({ sealNumber: v })}
          />
          <button type="submit" className="button" disabled={busy}>
            Check Out
          </button>
        </div>
        {trailer && visit && (
          <p className="muted-line">
            Arrived{' '}
            {visit.arrivedAtMillis !== undefined
              ? dateTimeFormat.format(visit.arrivedAtMillis)
              : 'at an unknown time'}
            {visit.arrivalEstimated ? ' (estimated)' : ''}
            {visit.carrierName ? ` with ${visit.carrierName}` : ''}.
          </p>
        )}
        {confirming && (
          <div className="confirm-row" role="alertdialog" aria-label="Confirm the seal">
            <p>
              The departure seal {form.sealNumber.trim() || '(none)'} differs from the arrival seal{' '}
              {arrivalSeal}. Check {trailer?.unitNumber} out with the new seal?
            </p>
            <button
              type="button"
              className="button button--danger"
              disabled={busy}
              autoFocus
              onClick={() => void checkOut(true)}
            >
              Confirm Seal and Check Out
            </button>
            <button
              type="button"
              className="button button--ghost"
              disabled={busy}
              onClick={() => setConfirming(false)}
            >
              Cancel
            </button>
          </div>
        )}
      </form>
      <StatusLine text={note.text} tone={note.tone} />
    </section>
  );
}

function GateLog({
  visits,
  yardId,
}: {
  visits: ReturnType<typeof useDashboardState>['visits'];
  yardId: string;
}) {
  const [search, setSearch] = useState('');
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    // Past midnight the log is a new day's.
    const timer = window.setInterval(() => setNow(Date.now()), 60_000);
    return () => window.clearInterval(timer);
  }, []);
  const entries = useMemo(
    () => todaysGateLog(visits, yardId, Math.max(now, Date.now()), search),
    [visits, yardId, now, search],
  );
  return (
    <section className="dash-panel gate-panel" aria-labelledby="gate-log">
      <div className="section-heading">
        <h2 id="gate-log">Today's Gate Log</h2>
        <p>{entries.length} arrivals and departures</p>
      </div>
      <input
        className="search-field"
        type="search"
        aria-label="Search the gate log"
        placeholder="Search trailer, carrier, seal or reference..."
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {entries.length === 0 ? (
        <p className="empty-state">
          {search.trim() ? 'No matching arrivals or departures.' : 'No arrivals or departures today.'}
        </p>
      ) : (
        <div className="gate-log-scroll">
          <table className="data-table gate-log">
            <thead>
              <tr>
                <th>Time</th>
                <th>Direction</th>
                <th>Trailer</th>
                <th>Carrier</th>
                <th>Truck driver</th>
                <th>Tractor plate</th>
                <th>Seal</th>
                <th>Reference</th>
                <th>Inspection</th>
                <th>By</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((entry) => (
                <tr key={entry.key} data-direction={entry.direction}>
                  <td className="nowrap-cell">{timeFormat.format(entry.atMillis)}</td>
                  <td className="nowrap-cell">{directionLabel(entry)}</td>
                  <td className="nowrap-cell">
                    <strong>{entry.visit.trailerUnitNumber}</strong>
                  </td>
                  <td className="break-anywhere">{entry.carrierName}</td>
                  <td className="break-anywhere">{entry.truckDriverName}</td>
                  <td className="break-anywhere">{entry.tractorPlate}</td>
                  <td className="break-anywhere">{entry.sealNumber}</td>
                  <td className="break-anywhere">{entry.visit.reference}</td>
                  <td className="break-anywhere">
                    {entry.direction === 'in'
                      ? (INSPECTION_LABELS[entry.visit.inspection as Inspection] ?? '')
                      : ''}
                    {entry.direction === 'in' && entry.visit.inspectionNote
                      ? `: ${entry.visit.inspectionNote}`
                      : ''}
                  </td>
                  <td>{entry.byName}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
