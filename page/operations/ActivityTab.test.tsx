import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusal } from './testing/fakeCloud';
import { signedInCloud } from './testing/fixture';
import { renderDashboard } from './testing/renderDashboard';

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const dec12 = new Date(2025, 11, 12).toLocaleDateString(undefined, {
  weekday: 'long',
  month: 'long',
  day: 'numeric',
  year: 'numeric',
});

/** Each day block as its heading, its count and the summaries of its rows. */
const days = () =>
  [...document.querySelectorAll('.activity-day')].map((day) => [
    ...[...day.querySelectorAll('h3 span')].map((span) => span.textContent),
    ...[...day.querySelectorAll('.activity-summary')].map((summary) => summary.textContent),
  ]);

async function activityTab(role = 'system_owner') {
  const cloud = signedInCloud(role);
  cloud.handlers.deleteAuditLog = ({ auditLogId }) => {
    cloud.collections.auditLogs = cloud.collections.auditLogs!.filter((log) => log.id !== auditLogId);
  };
  const rendered = await renderDashboard(cloud, 'activity');
  await screen.findByText('Today');
  return { cloud, ...rendered };
}

describe('activity log', () => {
  it('groups the records by day, newest first, with their badges, summaries and details', async () => {
    await activityTab('admin');
    expect(days()).toEqual([
      [
        'Today',
        '2 events',
        'sam@example.com shipped TR-104 out of the yard for Initech.',
        'Riley Ops added trailer TR-102.',
      ],
      ['Yesterday', '1 event', 'Riley Ops added customer Globex.'],
      [dec12, '1 event', 'Pat Owner added yard South Yard.'],
    ]);
    const row = screen.getByText(/shipped TR-104/).closest('article')!;
    expect(within(row).getByText('Shipped Out')).toBeInTheDocument();
    expect(within(row).getByText('User: sam@example.com')).toBeInTheDocument();
    expect(within(row).getByText('Role: -')).toBeInTheDocument();
    expect(within(row).getByText('Customer: Initech')).toBeInTheDocument();
    const time = new Date(new Date().setHours(11, 30, 0, 0)).toLocaleTimeString(undefined, {
      hour: 'numeric',
      minute: '2-digit',
    });
    expect(within(row).getByText(time)).toBeInTheDocument();
  });

  it('filters by search, type and day, and clears the filters', async () => {
    const { user } = await activityTab('admin');
    const search = screen.getByPlaceholderText('Trailer, user, customer, position...');
    await user.type(search, 'SHIPPED');
    expect(days()).toEqual([
      ['Today', '1 event', 'sam@example.com shipped TR-104 out of the yard for Initech.'],
    ]);

    await user.clear(search);
    await user.selectOptions(screen.getByLabelText('Activity Type'), 'Customer added');
    expect(days()).toEqual([['Yesterday', '1 event', 'Riley Ops added customer Globex.']]);

    fireEvent.change(screen.getByLabelText('Date'), { target: { value: '2025-12-12' } });
    expect(screen.getByText('No activity found')).toBeInTheDocument();
    expect(screen.getByText('No records match the current filters.')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Clear Filters' }));
    expect(days()).toHaveLength(3);
    expect(screen.getByLabelText('Activity Type')).toHaveValue('all');
    expect(screen.getByLabelText('Date')).toHaveValue('');
  });

  it('keeps the list and tells a failed read', async () => {
    const { user, cloud } = await activityTab('admin');
    cloud.readHooks.auditLogs = () => {
      throw new Error('offline');
    };
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('Unable to load Activity Log.')).toBeInTheDocument();
    expect(days()).toHaveLength(3);
  });
});

describe('deleting activity (system owner)', () => {
  it('changes nothing when the confirmation is declined', async () => {
    const { user, cloud } = await activityTab();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await user.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    expect(confirm).toHaveBeenCalledWith(
      'Delete this activity record?\n\nIt will be moved to the System Owner-only deleted activity archive.',
    );
    expect(cloud.calls.map((call) => call.name)).not.toContain('deleteAuditLog');
    expect(days()).toHaveLength(3);
  });

  it('deletes the record, then re-reads the log and the archive', async () => {
    const { user, cloud } = await activityTab();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    cloud.journal.length = 0;
    await user.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    expect(await screen.findByText('Activity record deleted.')).toBeInTheDocument();
    expect(cloud.journal).toEqual(['call deleteAuditLog', 'query auditLogs', 'call getDeletedAuditLogs']);
    expect(cloud.calls[cloud.calls.length - 2]).toEqual({
      name: 'deleteAuditLog',
      request: { auditLogId: 'l2' },
    });
    expect(days()[0]).toEqual(['Today', '1 event', 'Riley Ops added trailer TR-102.']);
  });

  it('tells a failed deletion and logs it', async () => {
    const { user, cloud } = await activityTab();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    cloud.handlers.deleteAuditLog = () => {
      throw refusal('Only the System Owner can delete activity records.');
    };
    await user.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    expect(await screen.findByText('Only the System Owner can delete activity records.')).toBeInTheDocument();
    expect(errors).toHaveBeenCalledWith('Delete activity log error:', expect.any(Error));
    await waitFor(() => expect(screen.getAllByRole('button', { name: 'Delete' })[0]).toBeEnabled());
  });

  it('shows the archive in the deleted view, as returned', async () => {
    const { user, cloud } = await activityTab();
    const deletedAt = new Date(2026, 0, 5, 14, 0).getTime();
    cloud.handlers.getDeletedAuditLogs = () => ({
      logs: [
        {
          id: 'x1',
          action: 'TRAILER_MOVED',
          actorDisplayName: 'Sam',
          trailerUnitNumber: 'TR-1',
          toPositionName: 'P-7',
          deletedAtMillis: deletedAt,
          deletedByEmail: 'owner@example.com',
          deletedByRole: 'system_owner',
          originalAuditLogId: 'l9',
        },
        { id: 'x2', action: 'CUSTOMER_ADDED' },
      ],
    });
    await user.click(screen.getByRole('button', { name: 'Deleted Activity' }));
    expect(await screen.findByText('System Owner-Only Deleted Activity')).toBeInTheDocument();
    const cards = await screen.findAllByRole('article');
    expect(cards.map((card) => card.querySelector('.activity-summary')?.textContent)).toEqual([
      'Sam moved TR-1 from Unassigned to P-7.',
      'Unknown user added customer a customer.',
    ]);
    expect(
      within(cards[0]).getByText(`Deleted: ${new Date(deletedAt).toLocaleString()}`),
    ).toBeInTheDocument();
    expect(within(cards[0]).getByText('Deleted By: owner@example.com')).toBeInTheDocument();
    expect(within(cards[0]).getByText('Original Log ID: l9')).toBeInTheDocument();
    expect(within(cards[1]).getByText('Deleted: -')).toBeInTheDocument();
    expect(within(cards[1]).getByText('Original User: -')).toBeInTheDocument();
    expect(within(cards[1]).queryByText(/Original Log ID/)).not.toBeInTheDocument();
  });

  it('says when the archive is empty, and goes back to the active log', async () => {
    const { user, cloud } = await activityTab();
    cloud.handlers.getDeletedAuditLogs = () => ({ logs: [] });
    await user.click(screen.getByRole('button', { name: 'Deleted Activity' }));
    expect(await screen.findByText('No deleted activity')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Active Activity' }));
    expect(await screen.findByText('Today')).toBeInTheDocument();
  });
});
