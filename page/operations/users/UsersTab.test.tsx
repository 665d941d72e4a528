import { cleanup, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusal } from '../testing/fakeCloud';
import { signedInCloud } from '../testing/fixture';
import { renderDashboard } from '../testing/renderDashboard';
import { disableConfirmation, resetConfirmation } from './UsersTab';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const PEOPLE = [
  {
    uid: 'u1',
    name: 'Riley Ops',
    email: 'riley@example.com',
    role: 'system_owner',
    active: true,
    lastSignInMillis: 1_767_000_000_000,
    you: true,
  },
  {
    uid: 's1',
    name: 'Sam Switcher',
    email: 'sam@example.com',
    role: 'switcher_driver',
    active: true,
    lastSignInMillis: null,
  },
  {
    uid: 'd1',
    name: 'Dee Driver',
    email: 'dee@example.com',
    role: 'driver',
    active: false,
    lastSignInMillis: null,
  },
];

function ownerCloud() {
  const cloud = signedInCloud('system_owner');
  cloud.handlers.listUsers = () => ({ users: PEOPLE });
  return cloud;
}

const row = (name: string) => screen.getByRole('row', { name: new RegExp(name) });

describe('the Users tab', () => {
  it('lists every account with role, state and last sign-in, and searches them', async () => {
    const cloud = ownerCloud();
    const { user } = await renderDashboard(cloud, 'users');
    await screen.findByText('Sam Switcher');
    expect(
      within(row('Sam Switcher')).getByText('Switcher Driver', { selector: '.role-badge' }),
    ).toBeInTheDocument();
    expect(within(row('Sam Switcher')).getByText('Never')).toBeInTheDocument();
    expect(within(row('Dee Driver')).getByText('Disabled')).toBeInTheDocument();
    expect(within(row('Dee Driver')).getByRole('button', { name: 'Enable' })).toBeInTheDocument();
    // Nobody disables or resets their own account here.
    expect(within(row('Riley Ops')).queryByRole('button', { name: 'Disable' })).toBeNull();
    await user.type(screen.getByRole('searchbox', { name: 'Search users' }), 'dee');
    expect(screen.queryByText('Sam Switcher')).toBeNull();
    expect(screen.getByText('Dee Driver')).toBeInTheDocument();
  });

  it('adds a user and shows the one-time password once, with a copy button', async () => {
    const cloud = ownerCloud();
    cloud.handlers.addUser = () => ({ uid: 'n1', oneTimePassword: 'abcd-efgh-jkmn-pqrs' });
    const { user } = await renderDashboard(cloud, 'users');
    // After user-event's set-up, which puts a clipboard of its own in place.
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await user.click(screen.getByText('Add user'));
    await user.type(screen.getByLabelText('E-mail'), 'New.Person@Example.com');
    await user.type(screen.getByLabelText('Name'), 'New Person');
    await user.selectOptions(screen.getByLabelText('Role'), 'maker');
    await user.click(screen.getByRole('button', { name: 'Add User' }));
    const panel = await screen.findByRole('region', { name: 'One-time password' });
    expect(cloud.calls.find((c) => c.name === 'addUser')?.request).toEqual({
      email: 'New.Person@Example.com',
      name: 'New Person',
      role: 'maker',
    });
    expect(within(panel).getByText('abcd-efgh-jkmn-pqrs')).toBeInTheDocument();
    await user.click(within(panel).getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledWith('abcd-efgh-jkmn-pqrs');
    expect(within(panel).getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    expect(screen.getByText('New Person was added as Maker.')).toBeInTheDocument();
    await user.click(within(panel).getByRole('button', { name: 'Done' }));
    expect(screen.queryByText('abcd-efgh-jkmn-pqrs')).toBeNull();
  });

  it('changes a role, disables after confirming and shows the server refusal as it stands', async () => {
    const cloud = ownerCloud();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    cloud.handlers.disableUser = () => {
      throw refusal(
        'Sam Switcher is the organization’s last active System Owner. Make another user System Owner first.',
        400,
      );
    };
    const { user } = await renderDashboard(cloud, 'users');
    await screen.findByText('Sam Switcher');
    const sam = row('Sam Switcher');
    expect(within(sam).getByRole('button', { name: 'Change Role' })).toBeDisabled();
    await user.selectOptions(within(sam).getByRole('combobox', { name: 'Role of Sam Switcher' }), 'driver');
    await user.click(within(sam).getByRole('button', { name: 'Change Role' }));
    await screen.findByText('Sam Switcher is now Driver.');
    expect(cloud.calls.find((c) => c.name === 'changeUserRole')?.request).toEqual({
      userId: 's1',
      role: 'driver',
    });

    await user.click(within(row('Sam Switcher')).getByRole('button', { name: 'Disable' }));
    expect(confirm).toHaveBeenCalledWith(disableConfirmation('Sam Switcher'));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      /^Sam Switcher is the organization’s last active System Owner\. Make another user System Owner first\.$/,
    );
  });

  it('asks before a reset, sends nothing when declined, and shows the new one-time password', async () => {
    const cloud = ownerCloud();
    cloud.handlers.resetUserPassword = () => ({ oneTimePassword: 'wxyz-2345-6789-abcd' });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const { user } = await renderDashboard(cloud, 'users');
    await screen.findByText('Sam Switcher');
    await user.click(within(row('Sam Switcher')).getByRole('button', { name: 'Reset Password' }));
    expect(cloud.calls.some((c) => c.name === 'resetUserPassword')).toBe(false);
    await user.click(within(row('Sam Switcher')).getByRole('button', { name: 'Reset Password' }));
    expect(confirm).toHaveBeenLastCalledWith(resetConfirmation('Sam Switcher'));
    expect(await screen.findByText('wxyz-2345-6789-abcd')).toBeInTheDocument();
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === 'listUsers')).toHaveLength(2));
  });

  it('is offered to the system owner only', async () => {
    await renderDashboard(signedInCloud('admin'));
    expect(screen.queryByRole('tab', { name: 'Users' })).toBeNull();
  });
});

describe('Change my password on the dashboard', () => {
  it('checks the rules before sending, then goes on with the token the server answers', async () => {
    const cloud = ownerCloud();
    cloud.handlers.changeMyPassword = () => ({ token: 'custom-token' });
    const signInWithToken = vi.fn(async () => undefined);
    cloud.source.signInWithToken = signInWithToken;
    const { user } = await renderDashboard(cloud);
    await user.click(screen.getByRole('button', { name: 'Change my password' }));
    const dialog = screen.getByRole('dialog', { name: 'Change my password' });
    await user.type(within(dialog).getByLabelText('Current password'), 'the old password');
    await user.type(within(dialog).getByLabelText('New password'), 'too short');
    await user.type(within(dialog).getByLabelText('New password again'), 'too short');
    await user.click(within(dialog).getByRole('button', { name: 'Change Password' }));
    expect(within(dialog).getByRole('alert')).toHaveTextContent('at least 12 characters');
    expect(cloud.calls.some((c) => c.name === 'changeMyPassword')).toBe(false);

    await user.clear(within(dialog).getByLabelText('New password'));
    await user.clear(within(dialog).getByLabelText('New password again'));
    await user.type(within(dialog).getByLabelText('New password'), 'a much longer password');
    await user.type(within(dialog).getByLabelText('New password again'), 'a much longer password');
    await user.click(within(dialog).getByRole('button', { name: 'Change Password' }));
    await within(dialog).findByText(/Your password was changed/);
    expect(cloud.calls.find((c) => c.name === 'changeMyPassword')?.request).toEqual({
      currentPassword: 'the old password',
      newPassword: 'a much longer password',
    });
    expect(signInWithToken).toHaveBeenCalledWith('custom-token');
  });
});
