// One trailer's card: header with its spot and status, details, yard
// customer, the assignment box, notes, and for the roles that may, the
// transfer controls and the action area. The card only renders and forwards
// events; the operations run in the trailer work.
import { DwellLine } from '../dwell/DwellLine';
import { ArrivalLine } from '../gate/ArrivalLine';
import { memo } from 'react';
import type { YardPosition } from '../../map/layoutModel';
import { driverLabel } from '../dataModel';
import type { Customer, UserProfile, Yard } from '../records';
import type { MessageTone } from '../dashboardSession';
import { lengthCounter, lengthProblem } from '../fields/fieldRules';
import { useValidity } from '../fields/FieldNotes';
import { EchoLine, StatusLine } from '../StatusLine';
import { StatusPill } from '../StatusPill';
import { RequestMoveButton } from '../tasks/RequestMoveButton';
import type { NotesEdit } from '../yards';
import {
  customerChoices,
  DEFAULT_ASSIGN_FORM,
  editNotes,
  isUnsavedEdit,
  keepCustomerLabel,
  moveChoices,
  NOTES_MAX_LENGTH,
  saveNotesDisabled,
  transferChoices,
  usableTransferDestination,
  type AssignForm,
  type CardView,
} from './trailerCards';
import { useTrailerWork } from './useTrailerWork';

export interface TrailerCardProps {
  view: CardView;
  busy: boolean;
  switching: boolean;
  notesEdit: NotesEdit | undefined;
  notesMessage: string;
  notesSaving: boolean;
  anyNotesSaving: boolean;
  assignForm: AssignForm | undefined;
  assignSearch: string;
  moveCustomer: string;
  moveSearch: string;
  moveDestination: string;
  transferDestination: string;
  selectedOnMap: boolean;
  /** Offered customers, sorted by name. */
  customers: readonly Customer[];
  /** Every customer, removed ones included: a chosen customer stays listed after its removal. */
  allCustomers: readonly Customer[];
  drivers: readonly UserProfile[];
  yards: readonly Yard[];
  currentYardId: string;
  /** The current yard's positions. */
  yardPositions: readonly YardPosition[];
  /** The main message when it answers this card ('' otherwise), shown at the card's foot. */
  saidText: string;
  saidTone: MessageTone;
}

export const TrailerCard = memo(function TrailerCard(props: TrailerCardProps) {
  const { view, busy, selectedOnMap } = props;
  const { trailer } = view;
  const unit = trailer.unitNumber || trailer.id;
  return (
    <article
      className={`trailer-card${selectedOnMap ? ' trailer-card--selected' : ''}`}
      aria-label={unit}
      aria-busy={busy}
      data-trailer-id={trailer.id}
    >
      <header className="trailer-card-header">
        <div>
          <h4>{unit}</h4>
          <p className="muted-text">{view.whereLine}</p>
        </div>
        <StatusPill status={trailer.status} />
      </header>
      <ArrivalLine trailerId={trailer.id} className="muted-text arrival-line" paragraph />
      <DwellLine trailerId={trailer.id} paragraph />
      <dl className="trailer-details">
        {(
          [
            ['Type', trailer.type],
            ['Year', trailer.year],
            ['Make', trailer.make],
            ['Model', trailer.model],
          ] as const
        ).map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value || '-'}</dd>
          </div>
        ))}
      </dl>
      {view.yardCustomerName && (
        <p className="trailer-line">
          <strong>Yard customer:</strong> {view.yardCustomerName}
        </p>
      )}
      {view.assignment && (
        <div className="assignment-box">
          <h5>{view.shippedOut ? 'Shipment / Checkout Details' : 'Active Assignment'}</h5>
          <p>
            <strong>Customer:</strong> {view.assignment.customerName}
          </p>
          <p>
            <strong>Driver:</strong> {view.assignment.driverName}
          </p>
          <p>
            <strong>Load:</strong> {view.assignment.loadStatus}
          </p>
        </div>
      )}
      <NotesBlock {...props} />
      {view.transferControls && <TransferControls {...props} />}
      {view.actions && <ActionArea {...props} />}
      {!view.shippedOut && <RequestMoveButton trailerId={trailer.id} disabled={busy} />}
      {/* Last on the card: it grows the card below every control, so nothing moves under the pointer. */}
      <EchoLine text={props.saidText} tone={props.saidTone} className="card-message" />
    </article>
  );
});

function NotesBlock(props: TrailerCardProps) {
  const { view } = props;
  if (!view.notesEditable) {
    return (
      <div className="notes-block">
        <h5>Trailer Notes</h5>
        <p className="notes-text">{view.notes || 'No notes.'}</p>
      </div>
    );
  }
  return <NotesEditor {...props} />;
}

function NotesEditor({ view, busy, notesEdit, notesMessage, notesSaving, anyNotesSaving }: TrailerCardProps) {
  const work = useTrailerWork();
  const { trailer } = view;
  const label = `Trailer Notes for ${trailer.unitNumber}`;
  const unsaved = isUnsavedEdit(notesEdit);
  const text = notesEdit ? notesEdit.current : view.notes;
  // Notes are kept as typed: an over-long text is refused, never cut.
  const problem = lengthProblem('Notes', text, NOTES_MAX_LENGTH, false);
  const counter = lengthCounter(text, NOTES_MAX_LENGTH, false);
  const validity = useValidity<HTMLTextAreaElement>(problem);
  const lengthNote = problem || (counter ? `Notes: ${counter} characters` : '');
  return (
    <div className="notes-block">
      <h5 id={`notes-${trailer.id}`}>Trailer Notes</h5>
      <textarea
        ref={validity}
        aria-label={label}
        aria-invalid={problem ? true : undefined}
        aria-describedby={lengthNote ? `notes-length-${trailer.id}` : undefined}
        placeholder="Trailer notes..."
        value={text}
        disabled={notesSaving || busy}
        onChange={(event) => work.editNotes(trailer.id, editNotes(notesEdit, view.notes, event.target.value))}
      />
      {lengthNote && (
        <p
          id={`notes-length-${trailer.id}`}
          className={problem ? 'field-note field-note--problem' : 'field-note'}
        >
          {lengthNote}
        </p>
      )}
      <div className="notes-actions">
        <span className={unsaved ? 'notes-state notes-state--unsaved' : 'notes-state'}>
          {unsaved ? 'Unsaved changes' : 'Saved'}
        </span>
        <button
          type="button"
          className="button"
          disabled={saveNotesDisabled(notesEdit, anyNotesSaving, busy) || problem !== ''}
          onClick={() => void work.saveNotes(trailer)}
        >
          {notesSaving ? 'Saving...' : 'Save Notes'}
        </button>
      </div>
      {/* Reserved: "Notes saved." must not push the controls below it down under the pointer. */}
      <StatusLine text={notesMessage} reserve />
    </div>
  );
}

function TransferControls({
  view,
  busy,
  switching,
  transferDestination: remembered,
  yards,
  currentYardId,
}: TrailerCardProps) {
  const work = useTrailerWork();
  const { trailer } = view;
  const transferDestination = usableTransferDestination(remembered, yards, currentYardId);
  return (
    <div className="form-row card-controls">
      <label className="field field--wide">
        <span className="field-label">Transfer to another yard</span>
        <select
          value={transferDestination}
          disabled={busy || switching}
          onChange={(event) => work.setField('transferDestinations', trailer.id, event.target.value)}
        >
          <option value="">Select destination yard</option>
          {transferChoices(yards, currentYardId).map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        className="button button--ghost"
        disabled={busy || switching || !transferDestination}
        onClick={() => void work.transfer(trailer)}
      >
        Transfer Trailer
      </button>
    </div>
  );
}

function ActionArea(props: TrailerCardProps) {
  const work = useTrailerWork();
  const { view, busy } = props;
  const { trailer } = view;
  const actions = view.actions!;
  return (
    <div className="card-actions">
      {actions.assignForm && <AssignmentForm {...props} />}
      <div className="button-row">
        {actions.shipOut && (
          <button type="button" className="button" disabled={busy} onClick={() => void work.shipOut(trailer)}>
            Ship Out / Leave Yard
          </button>
        )}
        {actions.returnLabel && (
          <button
            type="button"
            className="button button--ghost"
            disabled={busy}
            onClick={() => void work.returnTrailer(trailer)}
          >
            {actions.returnLabel}
          </button>
        )}
        {actions.inYard && (
          <>
            <button
              type="button"
              className="button button--ghost"
              disabled={busy || actions.inYard.loadedDisabled}
              onClick={() => void work.markLoadStatus(trailer, 'loaded')}
            >
              Mark Loaded
            </button>
            <button
              type="button"
              className="button button--ghost"
              disabled={busy || actions.inYard.emptyDisabled}
              onClick={() => void work.markLoadStatus(trailer, 'empty')}
            >
              Mark Empty
            </button>
            {actions.inYard.available && (
              <button
                type="button"
                className="button button--ghost"
                disabled={busy || actions.inYard.available.disabled}
                onClick={() => void work.markAvailable(trailer)}
              >
                Mark Available
              </button>
            )}
          </>
        )}
      </div>
      {actions.inYard && <MoveControls {...props} />}
    </div>
  );
}

function AssignmentForm({
  view,
  busy,
  assignForm,
  assignSearch,
  customers,
  allCustomers,
  drivers,
}: TrailerCardProps) {
  const work = useTrailerWork();
  const { trailer } = view;
  const form = assignForm ?? DEFAULT_ASSIGN_FORM;
  const choices = customerChoices(customers, assignSearch, form.customerId, allCustomers);
  return (
    <div className="assign-form">
      <h5>Assign Customer</h5>
      <div className="form-row">
        <label className="field field--wide">
          <span className="field-label">Find customer</span>
          <input
            type="search"
            placeholder="Start typing a customer name..."
            value={assignSearch}
            disabled={busy}
            onChange={(event) => work.setField('assignSearches', trailer.id, event.target.value)}
          />
        </label>
        <label className="field field--wide">
          <span className="field-label">Customer</span>
          <select
            value={form.customerId}
            disabled={busy}
            onChange={(event) => work.setAssignForm(trailer.id, { customerId: event.target.value })}
          >
            <option value="">Select customer</option>
            {choices.map((customer) => (
              <option key={customer.id} value={customer.id}>
                {customer.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Driver</span>
          <select
            value={form.driverId}
            onChange={(event) => work.setAssignForm(trailer.id, { driverId: event.target.value })}
          >
            <option value="">Select driver</option>
            {drivers.map((driver) => (
              <option key={driver.id} value={driver.id}>
                {driverLabel(driver)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Load Status</span>
          <select
            value={form.loadStatus}
            onChange={(event) => work.setAssignForm(trailer.id, { loadStatus: event.target.value })}
          >
            <option value="empty">Empty</option>
            <option value="loaded">Loaded</option>
          </select>
        </label>
      </div>
      <p className="hint">Use Save Notes above to keep notes with this trailer.</p>
      <div className="button-row">
        <button
          type="button"
          className="button"
          disabled={busy}
          onClick={() => void work.assign(trailer, view.notes, false)}
        >
          {busy ? 'Working...' : 'Assign Customer'}
        </button>
      </div>
      <p className="hint">
        Assign Customer keeps the current location. Unassigned trailers can be placed using Move Trailer.
      </p>
      <div className="button-row">
        <button
          type="button"
          className="button button--ship"
          disabled={busy}
          onClick={() => void work.assign(trailer, view.notes, true)}
        >
          Ship Out / Leave Yard
        </button>
      </div>
    </div>
  );
}

function MoveControls({
  view,
  busy,
  moveCustomer,
  moveSearch,
  moveDestination,
  customers,
  allCustomers,
  yardPositions,
}: TrailerCardProps) {
  const work = useTrailerWork();
  const { trailer } = view;
  const choices = customerChoices(customers, moveSearch, moveCustomer, allCustomers);
  return (
    <div className="move-controls">
      <div className="form-row">
        <label className="field field--wide">
          <span className="field-label">Find customer</span>
          <input
            type="search"
            placeholder="Start typing a customer name..."
            value={moveSearch}
            disabled={busy}
            onChange={(event) => work.setField('moveSearches', trailer.id, event.target.value)}
          />
        </label>
        <label className="field field--wide">
          <span className="field-label">Customer using this trailer</span>
          <select
            value={moveCustomer}
            disabled={busy}
            onChange={(event) => work.setField('moveCustomers', trailer.id, event.target.value)}
          >
            <option value="">{keepCustomerLabel(view.yardCustomerName)}</option>
            {choices.map((customer) => (
              <option key={customer.id} value={customer.id}>
                {customer.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="hint">
        Customer is saved when you move the trailer. Leave unchanged to keep the current customer.
      </p>
      <div className="form-row">
        <label className="field field--wide">
          <span className="field-label">Move Trailer</span>
          <select
            value={moveDestination}
            onChange={(event) => work.setField('moveDestinations', trailer.id, event.target.value)}
          >
            <option value="">Select position</option>
            {moveChoices(yardPositions, trailer).map((choice) => (
              <option key={choice.value} value={choice.value} disabled={choice.disabled}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="button" disabled={busy} onClick={() => void work.move(trailer)}>
          Move Trailer
        </button>
      </div>
    </div>
  );
}
