// The yard selector panel: the current yard's drop-down and address, the
// managers' "Add a yard" form, and the yard status line.
import { type FormEvent } from 'react';
import { isYardLocked } from './dashboardSession';
import { useDraft } from './drafts/useDraft';
import { MessageLine, StatusLine } from './StatusLine';
import { useCapabilities, useDashboardState, useSession, useYardView } from './sessionContext';
import { useTouchedForm } from './useTouchedForm';
import { FieldNotes, noteId, useValidity } from './fields/FieldNotes';
import { lengthCounter, lengthProblem } from './fields/fieldRules';

/** The longest yard name and address the backend keeps. */
const YARD_NAME_MAX = 100;
const YARD_ADDRESS_MAX = 250;
const YARD_NOTES_ID = 'add-yard-notes';
import { yardAddressLine, yardLabel } from './yards';
import { DwellLimitsForm } from './dwell/DwellLimitsForm';

export const DEFAULT_YARD_NAME = 'Second Yard';
export const DEFAULT_YARD_ADDRESS = '4100 Commerce Park Drive, Larkfield';

export function YardSelector() {
  const session = useSession();
  const state = useDashboardState();
  const { isManager } = useCapabilities();
  const { currentYard } = useYardView();
  const { yards, currentYardId, switching, creatingYard } = state;
  const [name, setName] = useDraft('yards.addName', DEFAULT_YARD_NAME);
  const [address, setAddress] = useDraft('yards.addAddress', DEFAULT_YARD_ADDRESS);
  const addressLine = yardAddressLine(currentYard);
  const addForm = useTouchedForm();
  const notes = [
    {
      label: 'Yard name',
      counter: lengthCounter(name, YARD_NAME_MAX),
      problem: lengthProblem('Yard name', name, YARD_NAME_MAX),
    },
    {
      label: 'Address',
      counter: lengthCounter(address, YARD_ADDRESS_MAX),
      problem: lengthProblem('Address', address, YARD_ADDRESS_MAX),
    },
  ];
  const nameField = useValidity<HTMLInputElement>(notes[0].problem);
  const addressField = useValidity<HTMLInputElement>(notes[1].problem);

  function submit(event: FormEvent) {
    event.preventDefault();
    // The form refuses an over-long text itself; nothing is ever cut to fit.
    if (notes.some((note) => note.problem)) return;
    void session.addYard(name, address);
  }

  return (
    <section className="dash-panel yard-panel">
      <label className="field">
        <span className="field-label">Current yard</span>
        <select
          value={currentYardId}
          disabled={isYardLocked(state)}
          onChange={(event) => void session.switchYard(event.target.value)}
        >
          {yards.length === 0 ? (
            <option value="">No yards available</option>
          ) : (
            yards.map((yard) => (
              <option key={yard.id} value={yard.id}>
                {yardLabel(yard)}
              </option>
            ))
          )}
        </select>
      </label>
      {addressLine && <p className="yard-address">{addressLine}</p>}
      <DwellLimitsForm />
      {isManager && (
        <details className="add-yard">
          <summary>Add a yard</summary>
          <form className="form-row" ref={addForm.ref} onSubmit={submit}>
            <label className="field">
              <span className="field-label">Yard name</span>
              <input
                ref={nameField}
                value={name}
                required
                aria-invalid={notes[0].problem ? true : undefined}
                aria-describedby={noteId(YARD_NOTES_ID, 'Yard name')}
                onChange={(event) => setName(event.target.value)}
              />
            </label>
            <label className="field field--wide">
              <span className="field-label">Address</span>
              <input
                ref={addressField}
                value={address}
                required
                aria-invalid={notes[1].problem ? true : undefined}
                aria-describedby={noteId(YARD_NOTES_ID, 'Address')}
                onChange={(event) => setAddress(event.target.value)}
              />
            </label>
            <button type="submit" className="button" disabled={creatingYard}>
              {creatingYard ? 'Adding...' : 'Add Yard'}
            </button>
          </form>
          <FieldNotes id={YARD_NOTES_ID} notes={notes} />
        </details>
      )}
      {switching ? <StatusLine text="Loading yard..." /> : <MessageLine slot="yard" />}
    </section>
  );
}
