// The customer list's logic: its order, which customers are offered, and the
// search of the Customers tab. Removed customers stay in the list so that
// history and assignments can still name them; they are only not offered.
import type { Customer } from './records';

const collator = new Intl.Collator();

/** All customers by name in the device's collation (absent names count as empty). */
export function sortCustomers(customers: readonly Customer[]): Customer[] {
  return [...customers].sort((a, b) => collator.compare(a.name, b.name));
}

/** Customers whose `active` is exactly true, in list order. */
export function activeCustomers(customers: readonly Customer[]): Customer[] {
  return customers.filter((customer) => customer.active);
}

export function searchCustomers(customers: readonly Customer[], search: string): Customer[] {
  const query = search.trim().toLowerCase();
  if (!query) return customers as Customer[];
  return customers.filter((customer) => customer.name.toLowerCase().includes(query));
}

export const CUSTOMER_NAME_REFUSAL = 'Enter a customer name.';
