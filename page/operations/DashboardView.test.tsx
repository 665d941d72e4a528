import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DashboardView } from './DashboardView';
import { DataSourceContext } from './dataSource';
import { fakeCloud, refusal, stored } from './testing/fakeCloud';
import { organization, signedInCloud } from './testing/fixture';
import { renderDashboard, settled } from './testing/renderDashboard';
import { DEFAULT_YARD_ADDRESS } from './YardSelector';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.clear();
});

function summary() {
  const cards = within(screen.getByRole('region', { name: 'Summary' }));
  return ['Total Trailers', 'Available', 'Empty', 'Loaded', 'Active Assignments', 'Open Positions'].map(
    (label) => cards.getByText(label).nextElementSibling?.textContent,
  );
}

describe('what each role sees', () => {
  // reports tab, users tab, add a yard, customer form, customer actions, trailer form, trailer actions, activity delete, archive
  it.each([
    ['system_owner', [true, true, true, true, true, true, true, true, true]],
    ['admin', [true, false, true, true, true, true, true, false, false]],
    [' Admin ', [true, false, true, true, true, true, true, false, false]],
    ['maker', [false, false, false, false, false, true, true, false, false]],
    ['switcher_driver', [false, false, false, false, false, false, false, false, false]],
    ['driver', [false, false, false, false, false, false, false, false, false]],
    ['dispatcher', [false, false, false, false, false, false, false, false, false]],
  ])('%j', async (role, expected) => {
    const { user } = await renderDashboard(signedInCloud(role));
    const tabs = screen.getAllByRole('tab').map((tab) => tab.textContent);
    const seen = [
      tabs.includes('Reports'),
      tabs.includes('Users'),
      screen.queryByText('Add a yard') !== null,
    ];

    await user.click(screen.getByRole('tab', { name: 'Customers' }));
    seen.push(screen.queryByLabelText('Customer name') !== null);
    seen.push(screen.queryByRole('columnheader', { name: 'Actions' }) !== null);

    await user.click(screen.getByRole('tab', { name: 'Trailer List' }));
    seen.push(screen.queryByRole('heading', { name: 'Add Trailer' }) !== null);
    seen.push(screen.queryByRole('columnheader', { name: 'Actions' }) !== null);

    await user.click(screen.getByRole('tab', { name: 'Activity' }));
    await screen.findAllByText(/events?$/);
    seen.push(screen.queryAllByRole('button', { name: 'Delete' }).length > 0);
    seen.push(screen.queryByRole('button', { name: 'Deleted Activity' }) !== null);

    expect(seen).toEqual(expected);
    expect(
      tabs.filter((tab) => tab !== 'Reports' && tab !== 'Users' && tab !== 'Gate' && tab !== 'Docks'),
    ).toEqual(['Yard', 'Trailer List', 'Customers', 'Activity']);
    // The gate is worked by admins and switcher drivers only.
    expect(tabs.includes('Gate')).toBe(['admin', ' Admin ', 'switcher_driver'].includes(role));
  });

  it.each([
    ['system_owner', true],
    ['admin', true],
    ['switcher_driver', true],
    ['maker', false],
    ['driver', false],
  ])('the Docks tab for %s: %s', async (role, shown) => {
    await renderDashboard(signedInCloud(role));
    expect(screen.queryByRole('tab', { name: 'Docks' }) !== null).toBe(shown);
  });
});

describe('dashboard shell', () => {
  it('shows the user, the current yard and its summary counts, and follows a yard switch', async () => {
    const { user } = await renderDashboard(signedInCloud('admin'));
    expect(screen.getByText('Signed in as').textContent).toBe('Signed in as Riley Ops');
    expect(screen.getByText('admin')).toHaveClass('role-badge');
    const select = screen.getByRole('combobox', { name: 'Current yard' });
    expect(
      within(select)
        .getAllByRole('option')
        .map((option) => option.textContent),
    ).toEqual(['North Yard', 'South Yard']);
    expect(select).toHaveValue('N');
    expect(screen.getByText('1 Dock Road')).toBeInTheDocument();
    // North: TR-101 on P-001, TR-102 and TR-104 by yardId; open spots P-002 and Dock 1.
    expect(summary()).toEqual(['3', '1', '0', '2', '3', '2']);

    await user.selectOptions(select, 'S');
    await waitFor(() => expect(select).toHaveValue('S'));
    expect(screen.getByText('South site')).toBeInTheDocument();
    // Assignments stay organization-wide.
    expect(summary()).toEqual(['1', '0', '1', '0', '3', '0']);
  });

  it('locks the drop-down and says "Loading yard..." while a switch loads', async () => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    let release!: () => void;
    cloud.readHooks.yardPositions = () => new Promise<void>((resolve) => (release = resolve));
    const select = screen.getByRole('combobox', { name: 'Current yard' });
    await user.selectOptions(select, 'S');
    expect(await screen.findByText('Loading yard...')).toBeInTheDocument();
    expect(select).toBeDisabled();
    release();
    await waitFor(() => expect(select).toBeEnabled());
    expect(screen.queryByText('Loading yard...')).not.toBeInTheDocument();
  });

  it('without yards offers "No yards available" and counts trailers that have no yard at all', async () => {
    const collections = organization('admin');
    collections.yards = [];
    collections.yardPositions = [];
    collections.trailers = [stored('t9', { unitNumber: 'TR-900', status: 'available' })];
    await renderDashboard(fakeCloud(collections, { uid: 'u1', email: '' }));
    const select = screen.getByRole('combobox', { name: 'Current yard' });
    expect(within(select).getByRole('option')).toHaveTextContent('No yards available');
    expect(select).toHaveValue('');
    expect(summary()).toEqual(['1', '1', '0', '0', '3', '0']);
  });

  it('adds a yard as typed; the new yard is listed in its place and the current yard stays', async () => {
    const cloud = signedInCloud('system_owner');
    let release!: () => void;
    cloud.handlers.createYard = async ({ name, address }) => {
      await new Promise<void>((resolve) => (release = resolve));
      cloud.collections.yards!.push(stored('M', { name: String(name), address: String(address) }));
    };
    const { user } = await renderDashboard(cloud);
    await user.click(screen.getByText('Add a yard'));
    const name = screen.getByLabelText('Yard name');
    expect(name).toHaveValue('Second Yard');
    await user.clear(name);
    await user.type(name, 'Middle Yard');
    await user.click(screen.getByRole('button', { name: 'Add Yard' }));
    expect(await screen.findByRole('button', { name: 'Adding...' })).toBeDisabled();
    release();
    expect(
      await screen.findByText('Yard added. Select it to set up its map and positions.'),
    ).toBeInTheDocument();
    expect(cloud.calls.find((call) => call.name === 'createYard')?.request).toEqual({
      name: 'Middle Yard',
      address: DEFAULT_YARD_ADDRESS,
    });
    const select = screen.getByRole('combobox', { name: 'Current yard' });
    expect(
      within(select)
        .getAllByRole('option')
        .map((option) => option.textContent),
    ).toEqual(['North Yard', 'Middle Yard', 'South Yard']);
    expect(select).toHaveValue('N');
    expect(name).toHaveValue('Middle Yard');
  });

  it.each([
    ['Yard name', 100],
    ['Address', 250],
  ])('refuses an over-long %s with its limit and keeps it whole', async (label, max) => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    await user.click(screen.getByText('Add a yard'));
    const field = screen.getByLabelText(label);
    await user.clear(field);
    await user.paste('Y'.repeat(max + 30));
    expect(field).toHaveValue('Y'.repeat(max + 30));
    expect(field).toBeInvalid();
    expect(field).toHaveAccessibleDescription(
      `${label} must be at most ${max} characters long (now ${max + 30}).`,
    );
    await user.click(screen.getByRole('button', { name: 'Add Yard' }));
    expect(cloud.calls.map((call) => call.name)).not.toContain('createYard');
  });

  it('tells a failed yard addition with the backend message', async () => {
    const cloud = signedInCloud('admin');
    cloud.handlers.createYard = () => {
      throw refusal('Yard name already used', 409);
    };
    const { user } = await renderDashboard(cloud);
    await user.click(screen.getByText('Add a yard'));
    await user.click(screen.getByRole('button', { name: 'Add Yard' }));
    expect(await screen.findByText('Yard name already used')).toBeInTheDocument();
  });

  it('switches between the light and the dark theme and remembers the choice', async () => {
    const { user } = await renderDashboard(signedInCloud('driver'));
    const button = screen.getByRole('button', { name: 'Dark theme' });
    expect(button).toHaveAttribute('aria-pressed', 'false');
    expect(document.documentElement.dataset.theme).toBe('light');
    await user.click(button);
    expect(button).toHaveTextContent('Light theme');
    expect(button).toHaveAttribute('aria-pressed', 'true');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('trellik-theme')).toBe('dark');
  });

  it('re-reads the activity records when the Activity tab is chosen', async () => {
    const cloud = signedInCloud('driver');
    const { user } = await renderDashboard(cloud);
    const reads = () => cloud.journal.filter((entry) => entry === 'query auditLogs').length;
    expect(reads()).toBe(1);
    await user.click(screen.getByRole('tab', { name: 'Activity' }));
    expect(screen.getByRole('tab', { name: 'Activity' })).toHaveAttribute('aria-selected', 'true');
    await waitFor(() => expect(reads()).toBe(2));
  });

  it('shows a load failure at the foot of the Trailer Operations section', async () => {
    const cloud = signedInCloud('admin');
    cloud.readHooks.trailers = () => {
      throw new Error('offline');
    };
    await renderDashboard(cloud);
    const section = screen.getByRole('heading', { name: 'Trailer Operations' }).closest('section')!;
    expect(within(section).getByText('Unable to load Trellik.')).toBeInTheDocument();
  });

  it('signs out and shows the sign-in card', async () => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    await user.click(screen.getByRole('button', { name: 'Sign Out' }));
    expect(await screen.findByText('Sign in to continue')).toBeInTheDocument();
    expect(screen.queryByText('Yard Management Dashboard')).not.toBeInTheDocument();
  });
});

describe('sign-in card', () => {
  function renderSignedOut() {
    const cloud = fakeCloud(organization('admin'));
    render(
      <DataSourceContext.Provider value={cloud.source}>
        <DashboardView />
      </DataSourceContext.Provider>,
    );
    return { cloud, user: userEvent.setup() };
  }

  it('signs in with the typed e-mail and password', async () => {
    const { cloud, user } = renderSignedOut();
    await user.type(await screen.findByPlaceholderText('Email address'), 'riley@example.com');
    await user.type(screen.getByPlaceholderText('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(cloud.journal).toContain('sign in riley@example.com pw');
    expect(screen.getByText('Signing in...')).toBeInTheDocument();
    cloud.signIn({ uid: 'u1', email: 'riley@example.com' });
    await screen.findByText('Yard Management Dashboard');
    await settled(cloud);
  });

  it('tells a failed sign-in', async () => {
    const { cloud, user } = renderSignedOut();
    cloud.signInError = new Error('auth/wrong-password');
    await user.type(await screen.findByPlaceholderText('Email address'), 'riley@example.com');
    await user.type(screen.getByPlaceholderText('Password'), 'bad');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByText('Login failed. Check your email and password.')).toBeInTheDocument();
  });
});
