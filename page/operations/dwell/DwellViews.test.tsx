import { act, cleanup, renderHook, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCloud, refusal, stored } from '../testing/fakeCloud';
import { ACCOUNT, organization } from '../testing/fixture';
import { renderDashboard } from '../testing/renderDashboard';
import { setTrailerListOrder } from './listOrder';
import { useMinuteClock } from './minuteClock';

afterEach(() => {
  cleanup();
  setTrailerListOrder('list');
  vi.useRealTimers();
});

const H = 3_600_000;

// North Yard warns after 24 h and alerts after 72 h: TR-101 has stood there
// five days, TR-102 thirty hours (an arrival dated at the server's start),
// TR-104 has no visit.
function dwellCloud(role = 'admin') {
  const collections = organization(role);
  const north = collections.yards!.find((yard) => yard.id === 'N')!;
  north.data = { ...north.data, dwellWarnHours: 24, dwellAlertHours: 72 };
  const now = Date.now();
  collections.yardVisits = [
    stored('v1', {
      trailerId: 't1',
      yardId: 'N',
      arrivedAt: new Date(now - 120 * H - 600_000),
      arrivalKind: 'gate',
      departedAt: null,
    }),
    stored('v2', {
      trailerId: 't2',
      yardId: 'N',
      arrivedAt: new Date(now - 30 * H),
      arrivalKind: 'added',
      arrivalEstimated: true,
      departedAt: null,
    }),
    // An earlier, closed stay of TR-101 does not count.
    stored('v0', {
      trailerId: 't1',
      yardId: 'N',
      arrivedAt: new Date(now - 900 * H),
      departedAt: new Date(now - 800 * H),
    }),
  ];
  return fakeCloud(collections, ACCOUNT);
}

describe('dwell on screen', () => {
  it('shows each row its dwell and the state past the limits, and sorts the longest first', async () => {
    const { user } = await renderDashboard(dwellCloud(), 'trailers');
    const table = screen.getByRole('table');
    await waitFor(() => expect(within(table).getByText(/In yard 5 d 0 h/)).toBeInTheDocument());
    expect(within(table).getByText(/In yard 5 d 0 h/)).toHaveTextContent(
      'In yard 5 d 0 h · past the alert limit',
    );
    expect(within(table).getByText(/In yard 1 d 6 h/)).toHaveTextContent(
      'In yard 1 d 6 h, estimated · past the warning limit',
    );
    const units = () =>
      within(table)
        .getAllByRole('row')
        .slice(1)
        .map((row) => within(row).getAllByRole('cell')[0]!.textContent);
    const before = units();
    await user.selectOptions(screen.getByLabelText('Sort'), 'Longest in yard first');
    expect(units()).toEqual([
      'TR-101',
      'TR-102',
      ...before.filter((unit) => unit !== 'TR-101' && unit !== 'TR-102'),
    ]);
  });

  it('marks the map block past the alert limit and names the dwell in its accessible name', async () => {
    await renderDashboard(dwellCloud(), 'yard');
    const block = await screen.findByRole('button', {
      name: /^Select TR-101; .* In yard 5 d 0 h, past the alert limit\.$/,
    });
    expect(block.querySelector('.map-dwell-mark--alert')).not.toBeNull();
    const card = screen.getByRole('article', { name: 'TR-101' });
    expect(within(card).getByText(/In yard 5 d 0 h/)).toHaveAttribute('data-dwell-state', 'alert');
  });
});

describe('the dwell counts of the summary', () => {
  it("count the current yard's trailers past each limit and open the list longest first", async () => {
    const { user } = await renderDashboard(dwellCloud());
    const summary = within(screen.getByRole('region', { name: 'Summary' }));
    // TR-101 is past the alert limit, TR-102 past the warning limit: two past the warning limit, one past the alert limit.
    const warn = summary.getByRole('button', { name: /^Past Warning Limit 2\./ });
    summary.getByRole('button', { name: /^Past Alert Limit 1\./ });
    await user.click(warn);
    expect(screen.getByRole('tab', { name: 'Trailer List' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByLabelText('Sort')).toHaveValue('dwell');
    const table = screen.getByRole('table');
    expect(within(table).getAllByRole('row')[1]).toHaveTextContent('TR-101');
  });
});

describe('limits and terms', () => {
  it('lets a manager change the yard limits, refusing bad ones before sending', async () => {
    const cloud = dwellCloud();
    cloud.handlers.setYardDwellLimits = ({ dwellWarnHours, dwellAlertHours }) => {
      const north = cloud.collections.yards!.find((yard) => yard.id === 'N')!;
      north.data = { ...north.data, dwellWarnHours, dwellAlertHours };
    };
    const { user } = await renderDashboard(cloud);
    await user.click(screen.getByText('Dwell: warning after 24 h, alert after 72 h.'));
    const form = within(screen.getByRole('form', { name: 'Dwell limits' }));
    const warn = form.getByLabelText('Warning after (hours)');
    await user.clear(warn);
    await user.type(warn, '72');
    await user.click(form.getByRole('button', { name: 'Save Limits' }));
    expect(screen.getByText('The warning limit must be less than the alert limit.')).toBeInTheDocument();
    expect(cloud.calls.some((call) => call.name === 'setYardDwellLimits')).toBe(false);
    await user.clear(warn);
    await user.type(warn, '12');
    await user.click(form.getByRole('button', { name: 'Save Limits' }));
    await waitFor(() => expect(screen.getByText('Dwell limits saved.')).toBeInTheDocument());
    expect(cloud.calls.find((call) => call.name === 'setYardDwellLimits')?.request).toEqual({
      yardId: 'N',
      dwellWarnHours: 12,
      dwellAlertHours: 72,
    });
    expect(screen.getByText('Dwell: warning after 12 h, alert after 72 h.')).toBeInTheDocument();
  });

  it('shows others the limits without a form', async () => {
    await renderDashboard(dwellCloud('switcher_driver'));
    expect(screen.getByText('Dwell: warning after 24 h, alert after 72 h.')).toBeInTheDocument();
    expect(screen.queryByRole('form', { name: 'Dwell limits' })).toBeNull();
  });

  it("sets a customer's terms in cents, and shows the server's refusal", async () => {
    const cloud = dwellCloud();
    let refuse = true;
    cloud.handlers.setCustomerTerms = ({ customerId, freeTimeHours, detentionRatePerDay }) => {
      if (refuse) throw refusal('This customer was not found. Refresh Trellik and try again.', 404);
      const customer = cloud.collections.customers!.find((c) => c.id === customerId)!;
      customer.data = {
        ...customer.data,
        freeTimeHours,
        detentionRateCents: Math.round(Number(detentionRatePerDay) * 100),
      };
    };
    const { user } = await renderDashboard(cloud, 'customers');
    await user.click(screen.getByText('Detention terms', { selector: 'summary' }));
    const form = within(screen.getByRole('form', { name: 'Detention terms' }));
    await user.selectOptions(form.getByLabelText('Customer'), 'Acme Freight');
    await user.clear(form.getByLabelText('Free time (hours)'));
    await user.type(form.getByLabelText('Free time (hours)'), '48');
    await user.clear(form.getByLabelText('Daily rate'));
    await user.type(form.getByLabelText('Daily rate'), '75.505');
    await user.click(form.getByRole('button', { name: 'Save Terms' }));
    expect(screen.getByText('Daily rate can have at most two decimals.')).toBeInTheDocument();
    await user.type(form.getByLabelText('Daily rate'), '{Backspace}');
    await user.click(form.getByRole('button', { name: 'Save Terms' }));
    await waitFor(() =>
      expect(
        screen.getByText('This customer was not found. Refresh Trellik and try again.'),
      ).toBeInTheDocument(),
    );
    refuse = false;
    await user.click(form.getByRole('button', { name: 'Save Terms' }));
    await waitFor(() => expect(screen.getByText('Terms of Acme Freight saved.')).toBeInTheDocument());
    expect(cloud.calls.filter((call) => call.name === 'setCustomerTerms').at(-1)?.request).toEqual({
      customerId: 'acme',
      freeTimeHours: 48,
      detentionRatePerDay: 75.5,
    });
    const row = screen.getByRole('row', { name: /Acme Freight/ });
    expect(row).toHaveTextContent('48 h free, 75.50 a day');
  });
});

describe('the minute clock', () => {
  it('ticks at each new minute without anything read', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2027, 0, 3, 6, 0, 30));
    const { result } = renderHook(() => useMinuteClock());
    const first = result.current;
    await act(async () => {
      vi.advanceTimersByTime(29_000);
    });
    expect(result.current).toBe(first);
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(result.current).toBe(new Date(2027, 0, 3, 6, 1, 0).getTime());
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(result.current).toBe(new Date(2027, 0, 3, 6, 2, 0).getTime());
  });
});
