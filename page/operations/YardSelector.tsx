// The yard selector panel: the current yard's drop-down and address, the
// managers' "Add a yard" form, and the yard status line.
import { type FormEvent } from 'react';
import { isYardLocked } from './dashboardSession';
import { useDraft } from './drafts/useDraft';
import { MessageLine, StatusLine } from './StatusLine';
import { useCapabilities, useDashboardState, useSession, useYardView } from './sessionContext';
import { useTouchedForm } from './useTouchedForm';
import { yardAddressLine, yardLabel } from './yards';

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

  function submit(event: FormEvent) {
    event.preventDefault();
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
      {isManager && (
        <details className="add-yard">
          <summary>Add a yard</summary>
          <form className="form-row" ref={addForm.ref} onSubmit={submit}>
            <label className="field">
              <span className="field-label">Yard name</span>
              <input value={name} required maxLength={100} onChange={(event) => setName(event.target.value)} />
            </label>
            <label className="field field--wide">
              <span className="field-label">Address</span>
              <input value={address} required maxLength={250} onChange={(event) => setAddress(event.target.value)} />
            </label>
            <button type="submit" className="button" disabled={creatingYard}>
              {creatingYard ? 'Adding...' : 'Add Yard'}
            </button>
          </form>
        </details>
      )}
      {switching ? <StatusLine text="Loading yard..." /> : <MessageLine slot="yard" />}
    </section>
  );
}
