// Detention terms on the Customers tab: managers choose a customer and set
// its free time and daily rate.
import { useState, type FormEvent } from 'react';
import { errorText } from '../../shell/errorText';
import type { MessageTone } from '../dashboardSession';
import type { Customer } from '../records';
import { StatusLine } from '../StatusLine';
import { useSession } from '../sessionContext';
import { useBusy } from '../useBusy';
import { centsAsRate, parseRateCents, termsProblem } from './dwell';

/** "48 h free, 75.50 a day"; "No detention" without a rate. */
export function termsText(customer: Customer): string {
  const cents = customer.detentionRateCents ?? 0;
  if (cents <= 0) return 'No detention';
  return `${customer.freeTimeHours ?? 0} h free, ${centsAsRate(cents)} a day`;
}

export function CustomerTermsForm({ customers }: { customers: readonly Customer[] }) {
  const session = useSession();
  const [customerId, setCustomerId] = useState('');
  const [hours, setHours] = useState('');
  const [rate, setRate] = useState('');
  const [message, setMessage] = useState<{ text: string; tone: MessageTone }>({ text: '', tone: 'info' });
  const [busy, run] = useBusy();
  if (customers.length === 0) return null;

  function choose(id: string) {
    setCustomerId(id);
    const customer = customers.find((c) => c.id === id);
    setHours(customer ? String(customer.freeTimeHours ?? 0) : '');
    setRate(customer ? centsAsRate(customer.detentionRateCents ?? 0) : '');
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    const customer = customers.find((c) => c.id === customerId);
    if (!customer) {
      setMessage({ text: 'Choose a customer.', tone: 'error' });
      return;
    }
    const problem = termsProblem(hours, rate);
    if (problem) {
      setMessage({ text: problem, tone: 'error' });
      return;
    }
    const cents = parseRateCents(rate)!;
    void run(async () => {
      setMessage({ text: '', tone: 'info' });
      try {
        await session.call('setCustomerTerms', {
          customerId: customer.id,
          freeTimeHours: Number(hours.trim()),
          detentionRatePerDay: cents / 100,
        });
        await session.readCustomers();
        setMessage({ text: `Terms of ${customer.name} saved.`, tone: 'success' });
        await session.readActivity();
      } catch (error) {
        setMessage({ text: errorText(error, 'Unable to save the terms.'), tone: 'error' });
      }
    });
  }

  return (
    <details className="customer-terms">
      <summary>Detention terms</summary>
      <form className="form-row" aria-label="Detention terms" onSubmit={submit}>
        <label className="field">
          <span className="field-label">Customer</span>
          <select value={customerId} disabled={busy} onChange={(event) => choose(event.target.value)}>
            <option value="">Choose a customer</option>
            {customers.map((customer) => (
              <option key={customer.id} value={customer.id}>
                {customer.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Free time (hours)</span>
          <input
            inputMode="numeric"
            value={hours}
            disabled={busy}
            onChange={(event) => setHours(event.target.value)}
          />
        </label>
        <label className="field">
          <span className="field-label">Daily rate</span>
          <input
            inputMode="decimal"
            value={rate}
            disabled={busy}
            onChange={(event) => setRate(event.target.value)}
          />
        </label>
        <button type="submit" className="button" disabled={busy}>
          {busy ? 'Saving...' : 'Save Terms'}
        </button>
      </form>
      <StatusLine text={message.text} tone={message.tone} />
    </details>
  );
}
