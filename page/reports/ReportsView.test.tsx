import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DataSourceContext } from '../operations/dataSource';
import { readUserProfile } from '../operations/records';
import { fakeCloud, ORG, profile, stored, type FakeCloud } from '../operations/testing/fakeCloud';
import { organization } from '../operations/testing/fixture';
import type { SliceOptions } from '../shell/slices';
import {
  BUILDING_REPORT,
  EVENTS_HELP,
  LOAD_FAILED,
  LOADING_REPORT,
  NO_RECORDS,
  RANGE_INVALID,
  ReportsView,
} from './ReportsView';
import { ACTIVITY_PAGE_SIZE } from './reportData';
import { ReportLoadContext } from './reportLoadContext';
import * as xlsx from './xlsx';

const downloads: Array<{ name: string; blob: Blob }> = [];

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  downloads.length = 0;
  let blob: Blob | null = null;
  URL.createObjectURL = vi.fn((value: Blob) => {
    blob = value;
    return 'blob:report';
  });
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, blob: blob! });
  });
});
afterEach(() => vi.restoreAllMocks());

function reportsCloud(role = 'admin') {
  const cloud = fakeCloud({
    ...organization(role),
    organizations: [stored(ORG, { name: 'Larkfield Freight' })],
  });
  return cloud;
}

function show(cloud: FakeCloud, role = 'admin') {
  const user = userEvent.setup();
  render(
    <DataSourceContext.Provider value={cloud.source}>
      <ReportsView profile={readUserProfile(profile('u1', role))} />
    </DataSourceContext.Provider>,
  );
  return user;
}

const button = (name: RegExp | string) => screen.getByRole('button', { name });
const exportButtons = () => [
  button('Print / Save PDF'),
  button(/Export Excel|Exporting/),
  button('Export CSV'),
];
const bodyRows = () =>
  within(screen.getByRole('table'))
    .getAllByRole('row')
    .slice(1)
    .map((row) =>
      within(row)
        .getAllByRole('cell')
        .map((cell) => cell.textContent),
    );

describe('reports view', () => {
  it.each(['maker', 'switcher_driver', 'driver', ''])('shows and loads nothing for role %o', (role) => {
    const cloud = reportsCloud(role);
    show(cloud, role);
    expect(document.body.textContent).toBe('');
    expect(cloud.journal).toEqual([]);
  });

  it('reads the snapshot in eight reads at once, then shows the inventory', async () => {
    const cloud = reportsCloud();
    show(cloud, ' System_Owner ');
    expect(screen.getByText('Loading report…')).toBeInTheDocument();
    expect(exportButtons().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(cloud.journal.sort()).toEqual(
      [
        'query auditLogs',
        'query customers',
        'query dockAppointments',
        'query trailerAssignments',
        'query trailers',
        'query yardPositions',
        'query yardTasks',
        'query yardVisits',
        'query yards',
        `read organizations/${ORG}`,
      ].sort(),
    );
    expect(
      await screen.findByRole('heading', { name: 'Trellik — Current Yard Inventory' }),
    ).toBeInTheDocument();
    expect(screen.getByText('All company yards | All customers | Current snapshot')).toBeInTheDocument();
    expect(
      screen.getByText(/^Organization: Larkfield Freight · Generated: .+ · 3 records$/),
    ).toBeInTheDocument();
    expect(bodyRows().map((row) => row[0])).toEqual(['TR-101', 'TR-102', 'TR-201']);
    expect(exportButtons().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    // Every loaded yard and customer is offered, inactive and removed ones too.
    expect(
      within(screen.getByLabelText('Yard'))
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['All company yards', 'South Yard', 'North Yard', 'Closed Yard']);
    expect(within(screen.getByLabelText('Customer')).getAllByRole('option')).toHaveLength(4);
  });

  it('shows the load failure, keeps exports off, and recovers on refresh', async () => {
    const cloud = reportsCloud();
    cloud.readHooks.auditLogs = () => {
      throw new Error('offline');
    };
    const user = show(cloud);
    expect(await screen.findByRole('alert')).toHaveTextContent(LOAD_FAILED);
    expect(screen.queryByRole('table')).toBeNull();
    expect(exportButtons().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    delete cloud.readHooks.auditLogs;
    await user.click(button('Refresh Report'));
    expect(await screen.findByRole('table')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('filters without reading again; events bring dates, the note and the unknown yard', async () => {
    const cloud = reportsCloud();
    const user = show(cloud);
    await screen.findByRole('table');
    cloud.journal.length = 0;
    await user.selectOptions(screen.getByLabelText('Customer'), 'globex');
    expect(bodyRows().map((row) => row[0])).toEqual(['TR-201']);
    await user.selectOptions(screen.getByLabelText('Report'), 'events');
    expect(screen.getByText(EVENTS_HELP)).toBeInTheDocument();
    expect(screen.getByText(/^Historical returns .* Time zone: .+\.$/)).toBeInTheDocument();
    expect(screen.getByText(NO_RECORDS)).toBeInTheDocument();
    await user.selectOptions(screen.getByLabelText('Customer'), '');
    expect(bodyRows().map((row) => row.slice(1, 5))).toEqual([
      ['Shipped Out', 'TR-104', 'Yard not recorded', 'Initech'],
    ]);
    await user.selectOptions(screen.getByLabelText('Yard'), 'unknown');
    expect(
      screen.getByText(/^Yard not recorded \| All customers \| \d{4}-\d\d-01 through \d{4}-\d\d-\d\d$/),
    ).toBeInTheDocument();
    await user.selectOptions(screen.getByLabelText('Report'), 'customers');
    expect(screen.getByLabelText('Yard')).toHaveValue('');
    expect(screen.queryByLabelText('From')).toBeNull();
    expect(cloud.journal).toEqual([]);
  });

  it('refuses a From after Through: alert, no report, no exports', async () => {
    const user = show(reportsCloud());
    await screen.findByRole('table');
    await user.selectOptions(screen.getByLabelText('Report'), 'events');
    const from = screen.getByLabelText('From');
    await user.clear(from);
    await user.type(from, '2099-01-02');
    const through = screen.getByLabelText('Through');
    await user.clear(through);
    await user.type(through, '2099-01-01');
    expect(screen.getByRole('alert')).toHaveTextContent(RANGE_INVALID);
    expect(screen.queryByRole('table')).toBeNull();
    expect(exportButtons().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it('downloads the CSV under the snapshot day and prints the whole table', async () => {
    const print = vi.fn();
    window.print = print;
    const user = show(reportsCloud());
    await screen.findByRole('table');
    await user.click(button('Export CSV'));
    const day = new Date();
    const key = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
    expect(downloads.map((d) => d.name)).toEqual([`trellik-inventory-${key}.csv`]);
    expect(downloads[0].blob.type).toBe('text/csv;charset=utf-8');
    const bytes = await new Promise<Uint8Array>((done) => {
      const reader = new FileReader();
      reader.onload = () => done(new Uint8Array(reader.result as ArrayBuffer));
      reader.readAsArrayBuffer(downloads[0].blob);
    });
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes).split('\r\n')[1]).toBe(
      '"TR-101","North Yard","P-001","Acme Freight","loaded",""',
    );
    await user.click(button('Print / Save PDF'));
    await waitFor(() => expect(print).toHaveBeenCalledTimes(1));
  });

  it('in the desktop program says where each export was saved, or why it was not', async () => {
    (window as { __TRELLIK_INSTALLED_APP__?: boolean }).__TRELLIK_INSTALLED_APP__ = true;
    try {
      const user = show(reportsCloud());
      await screen.findByRole('table');
      await user.click(button('Export CSV'));
      const name = downloads[0].name;
      expect(screen.getByRole('status')).toHaveTextContent(`Saving ${name}…`);
      const tell = (detail: object) =>
        act(() => void window.dispatchEvent(new CustomEvent('trellik-download', { detail })));
      // Another page's download, or a malformed report, changes nothing.
      tell({ requestedName: 'other.csv', saved: true, fileName: 'other.csv', folder: '/home/ana/Downloads' });
      tell({ requestedName: name, saved: 'yes' });
      expect(screen.getByRole('status')).toHaveTextContent(`Saving ${name}…`);
      const numbered = name.replace('.csv', ' (1).csv');
      tell({ requestedName: name, saved: true, fileName: numbered, folder: '/home/ana/Downloads' });
      expect(screen.getByRole('status')).toHaveTextContent(`Saved ${numbered} in /home/ana/Downloads`);

      await user.click(button('Export CSV'));
      tell({ requestedName: name, saved: false, message: 'No space left on device' });
      expect(screen.getByRole('status')).toHaveTextContent(`${name} was not saved: No space left on device`);
    } finally {
      delete (window as { __TRELLIK_INSTALLED_APP__?: boolean }).__TRELLIK_INSTALLED_APP__;
    }
  });

  it('shows that printing is being prepared until the desktop program says it is over', async () => {
    (window as { __TRELLIK_INSTALLED_APP__?: boolean }).__TRELLIK_INSTALLED_APP__ = true;
    const print = vi.fn();
    window.print = print;
    try {
      const user = show(reportsCloud());
      await screen.findByRole('table');
      await user.click(button('Print / Save PDF'));
      expect(button('Preparing print…')).toBeDisabled();
      await waitFor(() => expect(print).toHaveBeenCalledTimes(1));
      expect(document.title).toMatch(/^trellik-inventory-\d{4}-\d{2}-\d{2}$/);
      act(() => void window.dispatchEvent(new Event('afterprint')));
      expect(button('Print / Save PDF')).toBeEnabled();
      expect(document.title).toBe('Trellik');
    } finally {
      delete (window as { __TRELLIK_INSTALLED_APP__?: boolean }).__TRELLIK_INSTALLED_APP__;
    }
  });

  it.each([
    [new Error('chunk missing'), 'Excel export failed: chunk missing'],
    [{}, 'Excel export failed: Please try again.'],
  ])('tells when the Excel export fails (%o) and stays usable', async (failure, message) => {
    let fail!: (reason: unknown) => void;
    vi.spyOn(xlsx, 'loadXlsxWriter').mockImplementation(
      () => new Promise((_done, reject) => (fail = reject)),
    );
    const user = show(reportsCloud());
    await screen.findByRole('table');
    await user.click(button('Export Excel (.xlsx)'));
    expect(button('Exporting…')).toBeDisabled();
    expect(button('Refresh Report')).toBeDisabled();
    expect(button('Export CSV')).toBeDisabled();
    fail(failure);
    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(button('Export Excel (.xlsx)')).toBeEnabled();
    expect(downloads).toEqual([]);
  });
});

describe('building the report a slice at a time', () => {
  /** Slices that wait for the test at every turn of the page. */
  function heldSlices() {
    const turns: Array<() => void> = [];
    const slices: SliceOptions = {
      budgetMs: 0,
      now: () => 0,
      yieldToPage: () => new Promise<void>((resolve) => turns.push(resolve)),
    };
    return { slices, turns };
  }

  function showWith(cloud: FakeCloud, slices: SliceOptions, organizationId = ORG) {
    const view = (id: string) => (
      <DataSourceContext.Provider value={cloud.source}>
        <ReportLoadContext.Provider value={{ slices, activityPageSize: ACTIVITY_PAGE_SIZE }}>
          <ReportsView profile={{ ...readUserProfile(profile('u1', 'admin')), organizationId: id }} />
        </ReportLoadContext.Provider>
      </DataSourceContext.Provider>
    );
    const shown = render(view(organizationId));
    return { ...shown, showOrganization: (id: string) => shown.rerender(view(id)) };
  }

  /** Lets turns go (the activity log is put in order with them too) until the snapshot is being prepared. */
  async function untilBuilding(turns: Array<() => void>) {
    await waitFor(() => expect(turns.length > 0 || screen.queryByText(BUILDING_REPORT) !== null).toBe(true));
    while (!screen.queryByText(BUILDING_REPORT)) {
      if (turns.length > 0) await act(async () => turns.shift()!());
      else await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    }
  }

  /** Lets every turn but the held ones go, until nothing is waiting. */
  async function release(turns: Array<() => void>, held: ReadonlySet<() => void> = new Set()) {
    for (let rounds = 0; rounds < 10_000; rounds++) {
      const next = turns.find((turn) => !held.has(turn));
      if (!next) return;
      turns.splice(turns.indexOf(next), 1);
      await act(async () => next());
    }
    throw new Error('the build did not finish');
  }

  it('says it is building until the table is ready, with the exports off meanwhile', async () => {
    const { slices, turns } = heldSlices();
    showWith(reportsCloud(), slices);
    await untilBuilding(turns);
    expect(screen.queryByText(LOADING_REPORT)).toBeNull();
    expect(screen.queryByRole('table')).toBeNull();
    expect(exportButtons().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await release(turns);
    expect(bodyRows().map((row) => row[0])).toEqual(['TR-101', 'TR-102', 'TR-201']);
    expect(screen.queryByText(BUILDING_REPORT)).toBeNull();
  });

  it('drops a build that a newer one has superseded, and never shows its rows', async () => {
    const cloud = reportsCloud();
    cloud.collections.trailers = [
      ...cloud.collections.trailers!,
      { id: 'other-1', data: { organizationId: 'org-2', unitNumber: 'OT-1' } },
    ];
    const { slices, turns } = heldSlices();
    const { showOrganization } = showWith(cloud, slices);
    await untilBuilding(turns);
    // The first organization's build waits at its first turn; the view moves on to another.
    const stale = new Set(turns);
    showOrganization('org-2');
    await waitFor(() => expect(turns.length).toBeGreaterThan(stale.size));
    await release(turns, stale);
    expect(bodyRows().map((row) => row[0])).toEqual(['OT-1']);
    // The superseded build, let go now, stops at once and paints nothing.
    expect(turns).toEqual([...stale]);
    await act(async () => turns.shift()!());
    expect(turns).toEqual([]);
    expect(bodyRows().map((row) => row[0])).toEqual(['OT-1']);
  });

  it('stops building once the view is gone', async () => {
    const { slices, turns } = heldSlices();
    const { unmount } = showWith(reportsCloud(), slices);
    await untilBuilding(turns);
    await act(async () => turns.shift()!());
    const pending = turns.length;
    unmount();
    await act(async () => turns.shift()!());
    expect(pending).toBe(1);
    expect(turns).toEqual([]);
  });
});
