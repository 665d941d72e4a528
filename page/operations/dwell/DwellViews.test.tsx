import { act, cleanup, renderHook, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCloud, stored } from '../testing/fakeCloud';
import { ACCOUNT, organization } from '../testing/fixture';
import { renderDashboard } from '../testing/renderDashboard';
import { useMinuteClock } from './minuteClock';

afterEach(() => {
  cleanup();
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
    stored('v1', { trailerId: 't1', yardId: 'N', arrivedAt: new Date(now - 120 * H - 600_000), arrivalKind: 'gate', departedAt: null }),
    stored('v2', { trailerId: 't2', yardId: 'N', arrivedAt: new Date(now - 30 * H), arrivalKind: 'added', arrivalEstimated: true, departedAt: null }),
    // An earlier, closed stay of TR-101 does not count.
    stored('v0', { trailerId: 't1', yardId: 'N', arrivedAt: new Date(now - 900 * H), departedAt: new Date(now - 800 * H) }),
  ];
  return fakeCloud(collections, ACCOUNT);
}

describe('dwell on screen', () => {
  it('shows each row its dwell and the state past the limits, and sorts the longest first', async () => {
    const { user } = await renderDashboard(dwellCloud(), 'trailers');
    const table = screen.getByRole('table');
    await waitFor(() => expect(within(table).getByText(/In yard 5 d 0 h/)).toBeInTheDocument());
    expect(within(table).getByText(/In yard 5 d 0 h/)).toHaveTextContent('In yard 5 d 0 h · past the alert limit');
    expect(within(table).getByText(/In yard 1 d 6 h/)).toHaveTextContent('In yard 1 d 6 h, estimated · past the warning limit');
    const units = () => within(table).getAllByRole('row').slice(1).map((row) => within(row).getAllByRole('cell')[0]!.textContent);
    const before = units();
    await user.selectOptions(screen.getByLabelText('Sort'), 'Longest in yard first');
    expect(units()).toEqual(['TR-101', 'TR-102', ...before.filter((unit) => unit !== 'TR-101' && unit !== 'TR-102')]);
  });

  it('marks the map block past the alert limit and names the dwell in its accessible name', async () => {
    await renderDashboard(dwellCloud(), 'yard');
    const block = await screen.findByRole('button', { name: /^Select TR-101, in yard 5 d 0 h, past the alert limit;/ });
    expect(block.querySelector('.map-dwell-mark--alert')).not.toBeNull();
    const card = screen.getByRole('article', { name: 'TR-101' });
    expect(within(card).getByText(/In yard 5 d 0 h/)).toHaveAttribute('data-dwell-state', 'alert');
  });
});

describe('the minute clock', () => {
  it('ticks at each new minute without anything read', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2027, 0, 3, 6, 0, 30));
    const { result } = renderHook(() => useMinuteClock());
    const first = result.current;
    act(() => vi.advanceTimersByTime(29_000));
    expect(result.current).toBe(first);
    act(() => vi.advanceTimersByTime(1_000));
    expect(result.current).toBe(new Date(2027, 0, 3, 6, 1, 0).getTime());
    act(() => vi.advanceTimersByTime(60_000));
    expect(result.current).toBe(new Date(2027, 0, 3, 6, 2, 0).getTime());
  });
});
