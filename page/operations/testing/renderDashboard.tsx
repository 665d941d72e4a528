// Renders the dashboard over a fake cloud and waits until it has loaded.
import { render, screen, waitFor } from '@testing-library/react';
import { expect } from 'vitest';
import userEvent from '@testing-library/user-event';
import { DashboardView } from '../DashboardView';
import { DataSourceContext } from '../dataSource';
import type { DashboardTab } from '../dashboardSession';
import type { FakeCloud } from './fakeCloud';

const TAB_NAMES: Record<DashboardTab, string> = {
  yard: 'Yard',
  docks: 'Docks',
  trailers: 'Trailer List',
  customers: 'Customers',
  reports: 'Reports',
  activity: 'Activity',
  users: 'Users',
  gate: 'Gate',
};

export async function renderDashboard(cloud: FakeCloud, tab?: DashboardTab) {
  const user = userEvent.setup();
  const view = render(
    <DataSourceContext.Provider value={cloud.source}>
      <DashboardView />
    </DataSourceContext.Provider>,
  );
  await screen.findByText('Yard Management Dashboard');
  await settled(cloud);
  if (tab) await user.click(screen.getByRole('tab', { name: TAB_NAMES[tab] }));
  return { user, view };
}

/** Waits until the sign-in reads have been made and every read and call has been answered. */
export async function settled(cloud: FakeCloud) {
  await waitFor(() => {
    expect(cloud.journal).toContain('query auditLogs');
    expect(cloud.inFlight).toBe(0);
  });
}

/** The main message line, at the foot of the Trailer Operations section. */
export const MAIN_LINE = '.trailer-operations > .status-line';

/** The main message line holding `text` (its copy where the user acted is not it). */
export const findMain = (text: string) => screen.findByText(text, { selector: MAIN_LINE });
export const getMain = (text: string) => screen.getByText(text, { selector: MAIN_LINE });
