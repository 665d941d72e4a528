import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DataSourceContext } from '../operations/dataSource';
import { readUserProfile } from '../operations/records';
import { fakeCloud, ORG, profile, stored } from '../operations/testing/fakeCloud';
import { organization } from '../operations/testing/fixture';
import { ReportsView } from './ReportsView';

afterEach(() => vi.restoreAllMocks());

const D = 24 * 3_600_000;

function dwellReportCloud() {
  const collections = organization('admin');
  const now = Date.now();
  collections.organizations = [stored(ORG, { name: 'Larkfield Freight', currency: 'EUR' })];
  const acme = collections.customers!.find((customer) => customer.id === 'acme')!;
  acme.data = { ...acme.data, freeTimeHours: 24, detentionRateCents: 1000 };
  const a1 = collections.trailerAssignments!.find((assignment) => assignment.id === 'a1')!;
  a1.data = { ...a1.data, assignedAt: new Date(now - 3 * D - 60_000) };
  collections.yardVisits = [
    stored('v1', {
      trailerId: 't1',
      yardId: 'N',
      arrivedAt: new Date(now - 3 * D - 60_000),
      departedAt: null,
    }),
  ];
  return fakeCloud(collections);
}

describe('the Dwell and Detention reports', () => {
  it('come after the other kinds, each with its chart above the table and its currency', async () => {
    const user = userEvent.setup();
    render(
      <DataSourceContext.Provider value={dwellReportCloud().source}>
        <ReportsView profile={readUserProfile(profile('u1', 'admin'))} />
      </DataSourceContext.Provider>,
    );
    const kinds = within(screen.getByRole('combobox', { name: 'Report' }))
      .getAllByRole('option')
      .map((o) => o.textContent);
    expect(kinds.slice(-3)).toEqual(['Dwell', 'Detention', 'Switcher Tasks']);
    await waitFor(() => expect(screen.queryByText('Loading report…')).toBeNull());

    await user.selectOptions(screen.getByRole('combobox', { name: 'Report' }), 'Dwell');
    const dwellChart = await screen.findByRole('figure', { name: 'Trailers by days in yard' });
    await waitFor(() => expect(dwellChart.querySelector('svg')).not.toBeNull());
    expect(within(screen.getByRole('table')).getByText('TR-101')).toBeInTheDocument();
    expect(within(screen.getByRole('table')).getByText('3 d 0 h')).toBeInTheDocument();

    await user.selectOptions(screen.getByRole('combobox', { name: 'Report' }), 'Detention');
    const chart = await screen.findByRole('figure', { name: 'Detention by customer (EUR)' });
    await waitFor(() => expect(chart.querySelectorAll('svg .recharts-bar-rectangle').length).toBe(1));
    expect(screen.getByText(/^Amounts in EUR\./)).toBeInTheDocument();
    const row = within(screen.getByRole('table')).getAllByRole('row')[1]!;
    // Held three days and a minute with 24 h free: three started days at 10.00.
    expect(
      within(row)
        .getAllByRole('cell')
        .map((cell) => cell.textContent),
    ).toEqual(['Acme Freight', '1', '3', '30.00 EUR', 'TR-101 (3 d, 30.00 EUR)']);
  });
});
