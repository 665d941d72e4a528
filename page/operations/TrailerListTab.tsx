// The Trailer List tab: the current yard's fleet register with its search,
// and for the roles that keep the fleet the add form and removal. Adding and
// removing are callables followed by the operations refresh.
import { ArrivalLine } from './gate/ArrivalLine';
import { DwellLine } from './dwell/DwellLine';
import { sortByDwell } from './dwell/dwell';
import { useTrailerDwells } from './dwell/useTrailerDwells';
import { setTrailerListOrder, useTrailerListOrder } from './dwell/listOrder';
import { useDeferredValue, useMemo, useState, type FormEvent, type InputHTMLAttributes } from 'react';
import { RemovalCell } from './RemovalCell';
import { MessageLine } from './StatusLine';
import { StatusPill } from './StatusPill';
import { useCapabilities, useDashboardState, useSession, useYardView } from './sessionContext';
import {
  EMPTY_TRAILER_FORM,
  isMissingUnitNumber,
  isValidYear,
  modelYears,
  searchTrailerRows,
  trailerRows,
  typeSuggestions,
  UNIT_NUMBER_REFUSAL,
  type TrailerForm,
  type TrailerRow,
} from './trailerList';
import { useBusy } from './useBusy';
import { useRevealLimit } from './useRevealLimit';
import { useTouchedForm } from './useTouchedForm';
import { useDraft } from './drafts/useDraft';
import { EmptyState } from './EmptyState';
import { FieldNotes, noteId, useValidity, type FieldNote } from './fields/FieldNotes';
import { lengthCounter, lengthProblem, yearProblem } from './fields/fieldRules';

const numbers = new Intl.NumberFormat();

/** A cell's class: an over-long word may break anywhere, so the column never pushes the table out of its panel. */
function wideCell(text: string, base = ''): string | undefined {
  const classes = [base, /\S{21,}/.test(text) ? 'break-anywhere' : ''].filter(Boolean).join(' ');
  return classes || undefined;
}

/** Taken once, when the page starts. */
const MODEL_YEARS = modelYears(new Date().getFullYear());

const FIELDS: ReadonlyArray<[keyof TrailerForm, string]> = [
  ['unitNumber', 'Trailer number'],
  ['type', 'Type'],
  ['year', 'Year'],
  ['make', 'Make'],
  ['model', 'Model'],
];

/** The longest text the backend keeps in each text field of the form. */
const TEXT_MAX = 100;

/** What each field of the add form says: its counter near the limit, and what keeps it from being sent. */
function formNotes(form: TrailerForm): Record<keyof TrailerForm, FieldNote> {
  const text = (label: string, value: string): FieldNote => ({
    label,
    counter: lengthCounter(value, TEXT_MAX),
    problem: lengthProblem(label, value, TEXT_MAX),
  });
  return {
    unitNumber: text('Trailer number', form.unitNumber),
    type: text('Type', form.type),
    year: { label: 'Year', counter: '', problem: yearProblem(form.year) },
    make: text('Make', form.make),
    model: text('Model', form.model),
  };
}

/** One field of the add form, carrying its problem as its validity. */
function AddTrailerInput({ note, ...input }: InputHTMLAttributes<HTMLInputElement> & { note: FieldNote }) {
  const ref = useValidity<HTMLInputElement>(note.problem);
  return (
    <input
      ref={ref}
      aria-invalid={note.problem ? true : undefined}
      aria-describedby={noteId(ADD_NOTES_ID, note.label)}
      {...input}
    />
  );
}

const ADD_NOTES_ID = 'add-trailer-notes';

export function TrailerListTab({ shown }: { shown: boolean }) {
  const session = useSession();
  const { canEditFleet } = useCapabilities();
  // Newly read lists reach the rows in a render after the rest of the dashboard's (sliced, so the page stays free).
  const { yardTrailers, yardPositionsById, index } = useDeferredValue(useYardView());
  const { currentYardId } = useDashboardState();
  const [search, setSearch] = useState('');
  const [form, setForm] = useDraft<TrailerForm>('trailerList.addForm', EMPTY_TRAILER_FORM);
  const [pendingId, setPendingId] = useState<string | null>(null);
  const [adding, runAdding] = useBusy('trailerAdd');
  const [removing, runRemoving] = useBusy('trailerRemove');
  const addForm = useTouchedForm();

  const rows = useMemo(
    () => trailerRows(yardTrailers, yardPositionsById, index),
    [yardTrailers, yardPositionsById, index],
  );
  const order = useTrailerListOrder();
  const dwells = useTrailerDwells();
  const shownRows = useMemo(() => {
    const found = searchTrailerRows(rows, search);
    return order === 'dwell' ? sortByDwell(found, (row) => dwells.get(row.trailer.id)) : found;
  }, [rows, search, order, dwells]);
  const types = useMemo(() => typeSuggestions(yardTrailers), [yardTrailers]);
  // Another yard or search is another list; a re-read of this one keeps the rows revealed so far.
  const [limit, sentinel] = useRevealLimit(`${currentYardId}\n${search}`);
  const notes = formNotes(form);

  function submit(event: FormEvent) {
    event.preventDefault();
    // The form's own rules refuse a bad year or an over-long text before this runs; keep them here too.
    if (!canEditFleet || !isValidYear(form.year)) return;
    const problem = Object.values(notes).find((note) => note.problem)?.problem;
    if (problem) {
      session.setMessage('addTrailer', problem, 'error');
      return;
    }
    if (isMissingUnitNumber(form.unitNumber)) {
      session.setMessage('addTrailer', UNIT_NUMBER_REFUSAL, 'error');
      return;
    }
    const unit = form.unitNumber.trim();
    void runAdding(async () => {
      session.setMessage('addTrailer', '');
      try {
        await session.call('createTrailer', { ...form, yardId: session.getState().currentYardId });
      } catch (error) {
        session.reportFailure('addTrailer', error, 'Unable to add trailer.');
        return;
      }
      setForm(EMPTY_TRAILER_FORM);
      addForm.untouch();
      session.setMessage('addTrailer', `${unit} added as available without a location.`, 'success');
      try {
        await session.operationsRefresh();
      } catch (error) {
        console.error(error);
        session.setMessage('addTrailer', `${unit} added. Refresh Trellik to load the updated list.`);
      }
    });
  }

  function remove(row: TrailerRow) {
    if (!canEditFleet) return;
    const unit = row.trailer.unitNumber;
    void runRemoving(async () => {
      session.setMessage('removal', '');
      try {
        await session.call('removeTrailer', { trailerId: row.trailer.id });
      } catch (error) {
        session.reportFailure('removal', error, 'Unable to remove trailer.');
        return;
      }
      setPendingId(null);
      session.setMessage('removal', `${unit} removed. History retained.`, 'success');
      try {
        await session.operationsRefresh();
      } catch (error) {
        console.error(error);
        session.setMessage('removal', `${unit} removed. Refresh Trellik to load the updated list.`);
      }
    });
  }

  return (
    <section className="dash-panel">
      <div className="section-heading">
        <h2>Trailer List</h2>
        <p>
          {numbers.format(shownRows.length)} of {numbers.format(rows.length)} trailers
        </p>
      </div>
      <input
        className="search-field"
        type="search"
        aria-label="Search trailers"
        placeholder="Search trailer, status, position, customer, notes..."
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      <label className="field trailer-list-order">
        <span className="field-label">Sort</span>
        <select
          value={order}
          onChange={(event) => setTrailerListOrder(event.target.value === 'dwell' ? 'dwell' : 'list')}
        >
          <option value="list">Default order</option>
          <option value="dwell">Longest in yard first</option>
        </select>
      </label>
      {canEditFleet && (
        <>
          <form className="add-trailer" ref={addForm.ref} onSubmit={submit}>
            <h3>Add Trailer</h3>
            <p className="muted-line">
              Enter a trailer number. Other details are optional. New trailers start available without a
              location.
            </p>
            <div className="form-row">
              {FIELDS.map(([key, label]) => (
                <label key={key} className="field">
                  <span className="field-label">{key === 'unitNumber' ? `${label} (required)` : label}</span>
                  <AddTrailerInput
                    note={notes[key]}
                    value={form[key]}
                    disabled={adding}
                    required={key === 'unitNumber'}
                    list={key === 'type' || key === 'year' ? `trailer-${key}-options` : undefined}
                    placeholder={key === 'type' || key === 'year' ? 'Select or type...' : undefined}
                    inputMode={key === 'year' ? 'numeric' : undefined}
                    onChange={(event) => setForm({ ...form, [key]: event.target.value })}
                  />
                </label>
              ))}
              <button type="submit" className="button" disabled={adding}>
                {adding ? 'Adding...' : 'Add Trailer'}
              </button>
            </div>
            <datalist id="trailer-type-options">
              {types.map((type) => (
                <option key={type} value={type} />
              ))}
            </datalist>
            <datalist id="trailer-year-options">
              {MODEL_YEARS.map((year) => (
                <option key={year} value={year} />
              ))}
            </datalist>
            <FieldNotes id={ADD_NOTES_ID} notes={FIELDS.map(([key]) => notes[key])} />
            <MessageLine slot="addTrailer" />
          </form>
          <MessageLine slot="removal" />
        </>
      )}
      {shown &&
        (shownRows.length === 0 ? (
          <EmptyState title="No trailers found" hint="Try a different search." />
        ) : (
          <table className="data-table">
            <thead>
              <tr>
                <th>Trailer</th>
                <th>Status</th>
                <th>Position</th>
                <th>Type</th>
                <th>Year</th>
                <th>Make / Model</th>
                <th>Customer</th>
                <th>Notes</th>
                {canEditFleet && <th className="actions-cell">Actions</th>}
              </tr>
            </thead>
            <tbody>
              {shownRows.slice(0, limit).map((row) => (
                <tr key={row.trailer.id} data-focus-scope={row.trailer.id}>
                  <td className="nowrap-cell">
                    <strong className="clipped" title={row.trailer.unitNumber || undefined}>
                      {row.trailer.unitNumber || '-'}
                    </strong>
                  </td>
                  <td className="nowrap-cell">
                    <StatusPill status={row.status} />
                  </td>
                  <td className={wideCell(row.positionName)}>
                    {row.positionName}
                    <ArrivalLine trailerId={row.trailer.id} className="arrival-line arrival-line--row" />
                    <DwellLine trailerId={row.trailer.id} />
                  </td>
                  <td className={wideCell(row.trailer.type)}>{row.trailer.type || '-'}</td>
                  <td className="nowrap-cell">{row.trailer.year || '-'}</td>
                  <td className={wideCell(row.makeModel)}>{row.makeModel || '-'}</td>
                  <td className={wideCell(row.customerName)}>{row.customerName || '-'}</td>
                  <td className={wideCell(row.notes, 'notes-cell')}>{row.notes || '-'}</td>
                  {canEditFleet && (
                    <td className="actions-cell break-anywhere">
                      <RemovalCell
                        pending={pendingId === row.trailer.id}
                        busy={removing}
                        busyLabel="Removing..."
                        prompt={`Remove ${row.trailer.unitNumber}? Its location will clear and any assignment will close. History stays.`}
                        onRemove={() => {
                          setPendingId(row.trailer.id);
                          session.setMessage('removal', '');
                        }}
                        onConfirm={() => remove(row)}
                        onCancel={() => setPendingId(null)}
                      />
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        ))}
      {shown && shownRows.length > limit && <div ref={sentinel} className="reveal-sentinel" />}
    </section>
  );
}
