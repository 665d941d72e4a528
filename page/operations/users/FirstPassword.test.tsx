// The device access screen's password forms: the first password after a
// sign-in with a one-time password comes before anything else, and "Change
// my password" for everyone signed in.
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceAccessScreen } from '../../shell/DeviceAccessScreen';
import { deviceRecord, driverProfile, fakeClient, state } from '../../shell/testing/fakeEnrollment';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const newcomer = { ...driverProfile, email: 'sam@example.com', passwordChangeRequired: true };

async function choose(user: ReturnType<typeof userEvent.setup>, password: string, again = password) {
  await user.clear(screen.getByLabelText('New password'));
  await user.type(screen.getByLabelText('New password'), password);
  await user.clear(screen.getByLabelText('New password again'));
  await user.type(screen.getByLabelText('New password again'), again);
}

describe('the first sign-in with a one-time password', () => {
  it('asks for a new password before anything else, then opens Trellik on an approved device', async () => {
    const client = fakeClient(state(newcomer));
    client.changePassword.mockResolvedValue(
      state({ ...newcomer, passwordChangeRequired: false }, deviceRecord('approved')),
    );
    const onEnter = vi.fn(async () => undefined);
    render(<DeviceAccessScreen client={client} onEnter={onEnter} />);
    const user = userEvent.setup();
    await screen.findByRole('heading', { name: 'Choose your password' });
    expect(screen.queryByRole('heading', { name: 'This device' })).toBeNull();
    expect(screen.queryByLabelText('Current password')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Change my password' })).toBeNull();

    await choose(user, 'sam@example.com');
    await user.click(screen.getByRole('button', { name: 'Set password' }));
    expect(screen.getByRole('alert')).toHaveTextContent('must not be your e-mail address');
    await choose(user, 'a good long password', 'a good long passwort');
    await user.click(screen.getByRole('button', { name: 'Set password' }));
    expect(screen.getByRole('alert')).toHaveTextContent('do not match');
    expect(client.changePassword).not.toHaveBeenCalled();

    await choose(user, 'a good long password');
    await user.click(screen.getByRole('button', { name: 'Set password' }));
    expect(client.changePassword).toHaveBeenCalledWith('', 'a good long password');
    expect(onEnter).toHaveBeenCalledTimes(1);
  });

  it('shows the server’s refusal as it stands and keeps the form', async () => {
    const client = fakeClient(state(newcomer));
    client.changePassword.mockRejectedValue(
      Object.assign(
        new Error(
          'This password is one of the most common passwords. Choose one that is harder to guess. [400]',
        ),
        {
          code: 'functions/invalid-argument',
        },
      ),
    );
    render(<DeviceAccessScreen client={client} onEnter={vi.fn()} />);
    const user = userEvent.setup();
    await screen.findByRole('heading', { name: 'Choose your password' });
    await choose(user, 'password1234');
    await user.click(screen.getByRole('button', { name: 'Set password' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      /^This password is one of the most common passwords\. Choose one that is harder to guess\.$/,
    );
    expect(screen.getByRole('button', { name: 'Set password' })).toBeEnabled();
  });
});

describe('Change my password on the device access screen', () => {
  it('asks for the current password and stays on the screen', async () => {
    const client = fakeClient(state({ ...driverProfile, email: 'sam@example.com' }, deviceRecord('pending')));
    const onEnter = vi.fn(async () => undefined);
    render(<DeviceAccessScreen client={client} onEnter={onEnter} />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Change my password' }));
    await user.type(screen.getByLabelText('Current password'), 'the old password');
    await choose(user, 'the new long password');
    await user.click(screen.getByRole('button', { name: 'Change password' }));
    expect(client.changePassword).toHaveBeenCalledWith('the old password', 'the new long password');
    expect(
      await screen.findByText('Your password was changed. Your other sessions have ended.'),
    ).toBeInTheDocument();
    expect(screen.queryByLabelText('Current password')).toBeNull();
    expect(onEnter).not.toHaveBeenCalled();
  });
});
