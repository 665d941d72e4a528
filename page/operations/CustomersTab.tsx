// The Customers tab: the organization's active customers with a search, and
// for managers adding and removing them. Removing only withdraws a customer
// from the choices; its record stays so history can still name it.
import { useMemo, useState, type FormEvent } from 'react';
import { useDraft } from './drafts/useDraft';
import { activeCustomers, CUSTOMER_NAME_REFUSAL, searchCustomers } from './customers';
import type { Customer } from './records';
import { RemovalCell } from './RemovalCell';
import { MessageLine } from './StatusLine';
import { useCapabilities, useDashboardState, useSession } from './sessionContext';
import { FieldNotes, noteId, useValidity } from './fields/FieldNotes';
import { lengthCounter, lengthProblem } from './fields/fieldRules';
import { useBusy } from './useBusy';
import { useTouchedForm } from './useTouchedForm';
import { CustomerTermsForm, termsText } from './dwell/CustomerTermsForm';

/** The longest customer name the backend keeps. */
export const CUSTOMER_NAME_MAX = 100;

const numbers = new Intl.NumberFormat();

export function CustomersTab({ shown }: { shown: boolean }) {
  const session = useSession();
  const { customers } = useDashboardState();
  const { isManager } = useCapabilities();
  const [search, setSearch] = useState('');
  const [newName, setNewName] = useDraft('customers.newName', '');
  const [pendingId, setPendingId] = useState<string | null>(null);
  const [busy, runBusy] = useBusy();
  const addForm = useTouchedForm();

  const offered = useMemo(() => activeCustomers(customers), [customers]);
  const listed = useMemo(() => searchCustomers(offered, search), [offered, search]);
  const nameProblem = lengthProblem('Customer name', newName, CUSTOMER_NAME_MAX);
  const nameField = useValidity<HTMLInputElement>(nameProblem);

  /** Adds the typed customer, or removes `removal`; one routine for both, as their messages share a line. */
  async function update(removal?: Customer) {
    if (!isManager || busy) return;
    const name = removal ? removal.name : newName.trim();
    if (!removal && !name) {
      session.setMessage('customer', CUSTOMER_NAME_REFUSAL, 'error');
      return;
    }
    // The form refuses an over-long name itself; nothing is ever cut to fit.
    if (!removal && nameProblem) {
      session.setMessage('customer', nameProblem, 'error');
      return;
    }
    await runBusy(async () => {
      session.setMessage('customer', '');
      try {
        if (removal) {
          await session.call('removeCustomer', { customerId: removal.id });
          setPendingId(null);
        } else {
          await session.call('createCustomer', { name });
          setNewName('');
          addForm.untouch();
        }
        await session.readCustomers();
        session.setMessage(
          'customer',
          removal ? `${name} removed from customer choices.` : `${name} added.`,
          'success',
        );
        await session.readActivity();
      } catch (error) {
        session.reportFailure('customer', error, 'Unable to update customers.');
      }
    });
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    void update();
  }

  return (
    <section className="dash-panel">
      <div className="section-heading">
        <h2>Customers</h2>
        <p>{numbers.format(offered.length)} active customers</p>
      </div>
      <input
        className="search-field"
        type="search"
        aria-label="Search customers"
        placeholder="Search customer name..."
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      <p className="muted-line">
        Use these customers when assigning or moving trailers. Removing a customer preserves existing trailer
        and shipment history.
      </p>
      {isManager && (
        <form className="form-row" ref={addForm.ref} onSubmit={submit}>
          <label className="field field--wide">
            <span className="field-label">Customer name</span>
            <input
              ref={nameField}
              value={newName}
              required
              aria-invalid={nameProblem ? true : undefined}
              aria-describedby={noteId('customer-name-notes', 'Customer name')}
              disabled={busy}
              onChange={(event) => setNewName(event.target.value)}
            />
          </label>
          <button type="submit" className="button" disabled={busy}>
            Add Customer
          </button>
        </form>
      )}
      {isManager && (
        <FieldNotes
          id="customer-name-notes"
          notes={[
            {
              label: 'Customer name',
              counter: lengthCounter(newName, CUSTOMER_NAME_MAX),
              problem: nameProblem,
            },
          ]}
        />
      )}
      <MessageLine slot="customer" />
      {isManager && <CustomerTermsForm customers={offered} />}
      {shown &&
        (listed.length === 0 ? (
          <p className="empty-state">
            {search.trim() ? 'No matching customers.' : 'No active customers yet.'}
          </p>
        ) : (
          <table className="data-table">
            <thead>
              <tr>
                <th>Customer</th>
                <th>Detention terms</th>
                {isManager && <th className="actions-cell">Actions</th>}
              </tr>
            </thead>
            <tbody>
              {listed.map((customer) => (
                <tr key={customer.id} data-focus-scope={customer.id}>
                  <td className="break-anywhere">
                    <strong>{customer.name}</strong>
                  </td>
                  <td>{termsText(customer)}</td>
                  {isManager && (
                    <td className="actions-cell break-anywhere">
                      <RemovalCell
                        pending={pendingId === customer.id}
                        busy={busy}
                        prompt={`Remove ${customer.name} from customer choices? History stays.`}
                        removeLabel={`Remove ${customer.name}`}
                        onRemove={() => setPendingId(customer.id)}
                        onConfirm={() => void update(customer)}
                        onCancel={() => setPendingId(null)}
                      />
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        ))}
    </section>
  );
}
