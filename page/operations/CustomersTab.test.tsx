import { cleanup, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusal, stored, type FakeCloud } from './testing/fakeCloud';
import { signedInCloud } from './testing/fixture';
import { renderDashboard } from './testing/renderDashboard';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const listed = () =>
  screen
    .queryAllByRole('row')
    .slice(1)
    .map((row) => within(row).getAllByRole('cell')[0].textContent);

async function customersTab(prepare?: (cloud: FakeCloud) => void) {
  const cloud = signedInCloud('admin');
  prepare?.(cloud);
  cloud.handlers.createCustomer = ({ name }) => {
    cloud.collections.customers!.push(stored(`c-${String(name)}`, { name, active: true }));
  };
  cloud.handlers.removeCustomer = ({ customerId }) => {
    const record = cloud.collections.customers!.find((customer) => customer.id === customerId)!;
    record.data.active = false;
  };
  const rendered = await renderDashboard(cloud, 'customers');
  return { cloud, ...rendered };
}

describe('customers tab', () => {
  it('lists only active customers by name; the count ignores the search', async () => {
    const { user } = await customersTab();
    expect(screen.getByText('2 active customers')).toBeInTheDocument();
    expect(listed()).toEqual(['Acme Freight', 'Globex']);
    await user.type(screen.getByRole('searchbox', { name: 'Search customers' }), '  GLOB ');
    expect(listed()).toEqual(['Globex']);
    expect(screen.getByText('2 active customers')).toBeInTheDocument();
  });

  it('says whether nothing matches the search or nothing is offered at all', async () => {
    const { user } = await customersTab();
    await user.type(screen.getByRole('searchbox', { name: 'Search customers' }), 'initech');
    expect(screen.getByText('No matching customers.')).toBeInTheDocument();
    cleanup();

    await customersTab((cloud) => {
      for (const customer of cloud.collections.customers!) delete customer.data.active;
    });
    expect(screen.getByText('0 active customers')).toBeInTheDocument();
    expect(screen.getByText('No active customers yet.')).toBeInTheDocument();
  });

  it('refuses an over-long name with its limit and keeps every character typed', async () => {
    const { user, cloud } = await customersTab();
    const name = screen.getByLabelText('Customer name');
    const long = 'N'.repeat(130);
    await user.click(name);
    await user.paste(long);
    expect(name).toHaveValue(long);
    expect(name).toBeInvalid();
    expect(name).toHaveAccessibleDescription('Customer name must be at most 100 characters long (now 130).');
    await user.click(screen.getByRole('button', { name: 'Add Customer' }));
    expect(cloud.calls.map((c) => c.name)).not.toContain('createCustomer');
    expect(name).toHaveValue(long);
    // Back within the limit, the counter shows how much room is left, and the add goes through.
    await user.clear(name);
    await user.paste('N'.repeat(100));
    expect(name).toBeValid();
    expect(name).toHaveAccessibleDescription('Customer name: 100 / 100 characters');
    await user.click(screen.getByRole('button', { name: 'Add Customer' }));
    await screen.findByText(`${'N'.repeat(100)} added.`);
    expect(cloud.calls.at(-1)).toEqual({ name: 'createCustomer', request: { name: 'N'.repeat(100) } });
  });

  it('adds a customer with its name trimmed, then re-reads the customers and the activity', async () => {
    const { user, cloud } = await customersTab();
    cloud.journal.length = 0;
    await user.type(screen.getByLabelText('Customer name'), '  Hooli Logistics  ');
    await user.click(screen.getByRole('button', { name: 'Add Customer' }));
    expect(await screen.findByText('Hooli Logistics added.')).toBeInTheDocument();
    expect(cloud.calls.at(-1)).toEqual({ name: 'createCustomer', request: { name: 'Hooli Logistics' } });
    expect(cloud.journal).toEqual(['call createCustomer', 'query customers', 'query auditLogs']);
    expect(listed()).toEqual(['Acme Freight', 'Globex', 'Hooli Logistics']);
    expect(screen.getByLabelText('Customer name')).toHaveValue('');
  });

  it('refuses a name of spaces without calling the backend', async () => {
    const { user, cloud } = await customersTab();
    await user.type(screen.getByLabelText('Customer name'), '   ');
    await user.click(screen.getByRole('button', { name: 'Add Customer' }));
    expect(screen.getByText('Enter a customer name.')).toBeInTheDocument();
    expect(cloud.calls.map((call) => call.name)).not.toContain('createCustomer');
  });

  it('keeps the typed name and tells the backend refusal when adding fails', async () => {
    const { user, cloud } = await customersTab();
    cloud.handlers.createCustomer = () => {
      throw refusal('Customer already exists', 409);
    };
    await user.type(screen.getByLabelText('Customer name'), 'Globex');
    await user.click(screen.getByRole('button', { name: 'Add Customer' }));
    expect(await screen.findByText('Customer already exists')).toBeInTheDocument();
    expect(screen.getByLabelText('Customer name')).toHaveValue('Globex');
  });

  it('removes a customer after confirmation; history keeps naming it', async () => {
    const { user, cloud } = await customersTab();
    await user.click(screen.getByRole('button', { name: 'Remove Acme Freight' }));
    expect(screen.getByText('Remove Acme Freight from customer choices? History stays.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Confirm Remove' }));
    expect(await screen.findByText('Acme Freight removed from customer choices.')).toBeInTheDocument();
    expect(cloud.calls.at(-1)).toEqual({ name: 'removeCustomer', request: { customerId: 'acme' } });
    expect(listed()).toEqual(['Globex']);
    expect(screen.getByText('1 active customers')).toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: 'Trailer List' }));
    const row = screen.getByRole('cell', { name: 'TR-101' }).closest('tr')!;
    expect(within(row).getByText('Acme Freight')).toBeInTheDocument();
  });

  it('cancels a removal, and keeps the confirmation open when the removal fails', async () => {
    const { user, cloud } = await customersTab();
    await user.click(screen.getByRole('button', { name: 'Remove Globex' }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText(/from customer choices\? History stays\./)).not.toBeInTheDocument();

    cloud.handlers.removeCustomer = () => {
      throw Object.assign(new Error('internal [0]'), { code: 'functions/internal' });
    };
    await user.click(screen.getByRole('button', { name: 'Remove Globex' }));
    await user.click(screen.getByRole('button', { name: 'Confirm Remove' }));
    expect(await screen.findByText('Unable to update customers.')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Confirm Remove' })).toBeEnabled());
    expect(listed()).toEqual(['Acme Freight', 'Globex']);
  });
});
