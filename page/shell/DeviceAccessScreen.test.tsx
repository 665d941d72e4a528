import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FunctionsError } from 'firebase/functions';
import { DeviceAccessScreen, ownerListPeriodMs } from './DeviceAccessScreen';
import {
  serverSlowRetryingText,
  serverSlowText,
  unreachableRetryingText,
  unreachableText,
} from './deviceAccessModel';
import { reconnectPeriodMs } from './repeating';
import type { EnrollmentClient } from './enrollmentClient';
import { rememberedEmailKey } from './rememberedEmail';
import {
  deferred,
  deviceRecord,
  driverProfile,
  fakeClient,
  ownerProfile,
  state,
} from './testing/fakeEnrollment';

function show(client: EnrollmentClient, onEnter = vi.fn(async () => undefined)) {
  render(<DeviceAccessScreen client={client} onEnter={onEnter} />);
  return { onEnter, user: userEvent.setup() };
}

/** Lets pending promises and the effects they trigger run (timers may be fake). */
const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));

const callableError = (message: string) =>
  Object.assign(new Error(message), { code: 'functions/permission-denied' });
/** What a callable fails with when the server cannot be reached. */
const noAnswer = () => new FunctionsError('internal', 'internal [0]');

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('signed out', () => {
  it('shows the frame, the heading block and the sign-in form', async () => {
    show(fakeClient());
    expect(screen.getByText('Device access')).toBeInTheDocument();
    expect(screen.getByText('ONE-TIME DEVICE APPROVAL')).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('A trusted device.Your own account.');
    expect(
      screen.getByText(
        'Only the system owner can approve a new computer or tablet. Each employee still signs in with their own account.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.getByLabelText('Email')).toHaveAttribute('autocomplete', 'username');
    expect(screen.getByLabelText('Password')).toHaveAttribute('autocomplete', 'current-password');
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
  });

  it.each([
    ['nothing remembered', null, '', false],
    ['a remembered e-mail', 'ada@example.com', 'ada@example.com', true],
    ['an empty entry', '', '', false],
  ])('with %s fills the e-mail and the box accordingly', (_, stored, email, ticked) => {
    if (stored !== null) localStorage.setItem(rememberedEmailKey, stored);
    show(fakeClient());
    expect(screen.getByLabelText('Email')).toHaveValue(email);
    const box = screen.getByLabelText('Remember my email on this device');
    if (ticked) expect(box).toBeChecked();
    else expect(box).not.toBeChecked();
  });

  it('forgets the e-mail as soon as the box is unticked, without signing in', async () => {
    localStorage.setItem(rememberedEmailKey, 'ada@example.com');
    const { user } = show(fakeClient());
    await user.click(screen.getByLabelText('Remember my email on this device'));
    expect(localStorage.getItem(rememberedEmailKey)).toBeNull();
  });

  it('shows a failed first load by its message, or a text of its own for a native failure', async () => {
    const client = fakeClient();
    client.load.mockRejectedValueOnce(callableError('Account disabled. [403]'));
    show(client);
    expect(await screen.findByRole('alert')).toHaveTextContent(/^Account disabled\.$/);
    screen.getByRole('alert').remove();

    const native = fakeClient();
    native.load.mockRejectedValueOnce('Unexpected public key format');
    show(native);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Unable to load this device’s status. Please refresh.',
    );
  });
});

describe('sign in', () => {
  async function signIn(
    user: ReturnType<typeof userEvent.setup>,
    email = 'ada@example.com',
    password = ' pw ',
  ) {
    await user.clear(screen.getByLabelText('Email'));
    await user.type(screen.getByLabelText('Email'), email);
    await user.type(screen.getByLabelText('Password'), password);
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
  }

  it('passes the fields as typed, remembers the trimmed e-mail and shows the request form', async () => {
    const client = fakeClient();
    client.signIn.mockResolvedValue(state(driverProfile));
    const { user } = show(client);
    await user.click(screen.getByLabelText('Remember my email on this device'));
    await signIn(user);
    expect(client.signIn).toHaveBeenCalledWith('ada@example.com', ' pw ');
    expect(localStorage.getItem(rememberedEmailKey)).toBe('ada@example.com');
    expect(await screen.findByText('Not Enrolled')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Request device approval' })).toBeEnabled();
  });

  it('removes the remembered e-mail when the box is not ticked', async () => {
    localStorage.setItem(rememberedEmailKey, 'old@example.com');
    const client = fakeClient();
    client.signIn.mockResolvedValue(state(driverProfile));
    const { user } = show(client);
    await user.click(screen.getByLabelText('Remember my email on this device'));
    localStorage.setItem(rememberedEmailKey, 'old@example.com');
    await signIn(user);
    await screen.findByText('Not Enrolled');
    expect(localStorage.getItem(rememberedEmailKey)).toBeNull();
  });

  it('disables the form and reads "Signing in…" while busy', async () => {
    const client = fakeClient();
    const pending = deferred<ReturnType<typeof state>>();
    client.signIn.mockReturnValue(pending.promise);
    const { user } = show(client);
    await signIn(user);
    expect(screen.getByRole('button', { name: 'Signing in…' })).toBeDisabled();
    expect(screen.getByLabelText('Email')).toBeDisabled();
    expect(screen.getByLabelText('Password')).toBeDisabled();
    expect(screen.getByLabelText('Remember my email on this device')).toBeDisabled();
    await act(async () => pending.resolve(state(driverProfile)));
    expect(await screen.findByText('Not Enrolled')).toBeInTheDocument();
  });

  it('goes straight on to enter on an approved machine, without the signed-in view', async () => {
    const client = fakeClient();
    client.signIn.mockResolvedValue(state(driverProfile, deviceRecord('approved')));
    const { user, onEnter } = show(client);
    await signIn(user);
    await waitFor(() => expect(onEnter).toHaveBeenCalledTimes(1));
    expect(screen.queryByText('This device')).not.toBeInTheDocument();
  });

  it.each<[string, unknown, string]>([
    [
      'a refusal by its own message',
      callableError('Wrong e-mail or password. [400]'),
      'Wrong e-mail or password.',
    ],
    [
      'a native failure by the fallback',
      'Invalid enrollment challenge',
      'Unable to sign in. Please try again.',
    ],
    ...(
      [
        ['auth/invalid-credential', 'The e-mail address or password is not correct.'],
        ['auth/too-many-requests', 'Too many sign-in attempts. Wait a few minutes, then try again.'],
        // What the SDK makes of the server's refusal while its password checks are all taken.
        [
          'auth/too-many-requests',
          'The server is busy signing others in. Please try again in a moment.',
          'Firebase: The server is busy signing others in. Please try again in a moment. (auth/too-many-requests).',
        ],
        [
          'auth/network-request-failed',
          'The Trellik server cannot be reached. Check the connection and try again.',
        ],
        ['auth/user-disabled', 'This account has been disabled. Ask your system owner for help.'],
        ['auth/something-new', 'Firebase: Error (auth/something-new).'],
      ] as ReadonlyArray<readonly [string, string, string?]>
    ).map(([code, text, message]): [string, unknown, string] => [
      `the SDK's ${code}${message ? " with the server's busy message" : ''} in plain words`,
      Object.assign(new Error(message ?? `Firebase: Error (${code}).`), { code }),
      text,
    ]),
  ])('shows %s, staying signed out', async (_, failure, text) => {
    const client = fakeClient();
    client.signIn.mockRejectedValue(failure);
    const { user } = show(client);
    await signIn(user);
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
  });

  it.each([
    [
      'the server answers when asked again: it did not answer in time',
      true,
      'The Trellik server did not answer in time. It may be busy; please try again.',
    ],
    [
      'the server does not answer either: it cannot be reached',
      false,
      'The Trellik server cannot be reached. Check the connection and try again.',
    ],
  ])('after a sign-in that got no answer, %s', async (_, answers, text) => {
    const client = fakeClient();
    client.signIn.mockRejectedValue(
      Object.assign(new Error('Firebase: Error (auth/network-request-failed).'), {
        code: 'auth/network-request-failed',
      }),
    );
    client.serverAnswers.mockResolvedValue(answers);
    const { user } = show(client);
    await signIn(user);
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(client.serverAnswers).toHaveBeenCalledTimes(1);
  });

  it('asks the server again only after a failure without an answer', async () => {
    const client = fakeClient();
    client.signIn.mockRejectedValue(
      Object.assign(new Error('Firebase: Error (auth/invalid-credential).'), {
        code: 'auth/invalid-credential',
      }),
    );
    const { user } = show(client);
    await signIn(user);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The e-mail address or password is not correct.',
    );
    expect(client.serverAnswers).not.toHaveBeenCalled();
  });

  it('stays on the signed-out view with the error when entering fails after sign-in', async () => {
    const client = fakeClient();
    client.signIn.mockResolvedValue(state(driverProfile, deviceRecord('approved')));
    const onEnter = vi.fn(async () => {
      throw 'Invalid signature length';
    });
    render(<DeviceAccessScreen client={client} onEnter={onEnter} />);
    const user = userEvent.setup();
    await signIn(user);
    expect(await screen.findByRole('alert')).toHaveTextContent('Unable to sign in. Please try again.');
    expect(screen.getByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.getByLabelText('Password')).toHaveValue('');
  });
});

describe('this device', () => {
  const approvedText =
    'This device is approved. It will not need another approval for ordinary app restarts or updates. User permissions still apply.';
  it.each([
    [
      'pending',
      'Pending',
      'rgb(116, 73, 0)',
      'rgb(255, 240, 194)',
      'Your request is waiting for the system owner. You cannot access company records until approval is complete.',
    ],
    ['approved', 'Approved', 'rgb(18, 93, 54)', 'rgb(213, 243, 226)', approvedText],
    [
      'revoked',
      'Revoked',
      'rgb(139, 32, 38)',
      'rgb(255, 226, 227)',
      'This device’s access has been revoked. Contact the system owner. Sending the same request again will not restore access.',
    ],
    ['on hold', 'On Hold', 'rgb(50, 71, 93)', 'rgb(228, 233, 240)', null],
  ])('status %s shows its badge, colours and text', async (status, badge, color, background, text) => {
    show(fakeClient(state(driverProfile, deviceRecord(status, { platform: 'android' }))));
    const card = within((await screen.findByRole('heading', { name: 'This device' })).closest('section')!);
    expect(card.getByText(badge)).toHaveStyle({ color, background });
    expect(card.getByText('Dock office PC')).toBeInTheDocument();
    expect(card.getByText('Android')).toBeInTheDocument();
    expect(
      card.getByText('A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90 A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90'),
    ).toHaveClass('shell-mono');
    if (text) expect(card.getByText(text)).toBeInTheDocument();
    expect(card.getByRole('button', { name: 'Refresh status' })).toBeInTheDocument();
    expect(card.queryByRole('button', { name: 'Open Trellik' }) !== null).toBe(status === 'approved');
    expect(card.queryByRole('button', { name: 'Request device approval' })).not.toBeInTheDocument();
  });

  it('shows the request form with a neutral badge when the machine has no record', async () => {
    show(fakeClient(state(driverProfile)));
    const badge = await screen.findByText('Not Enrolled');
    expect(badge).toHaveStyle({ color: 'rgb(50, 71, 93)', background: 'rgb(228, 233, 240)' });
    const name = screen.getByLabelText('Device name');
    expect(name).toHaveAttribute('placeholder', 'For example, Switcher Tablet 1');
    expect(name).not.toHaveAttribute('maxlength');
    expect(name).toBeRequired();
    expect(screen.getByLabelText('Device type')).toHaveValue('windows');
    expect(screen.getByRole('option', { name: 'Windows computer' })).toHaveValue('windows');
    expect(screen.getByRole('option', { name: 'Android tablet' })).toHaveValue('android');
    expect(
      screen.getByText(
        'Use the installed Trellik app. Choose a name the system owner will recognize. Approval applies to this app’s protected device key.',
      ),
    ).toBeInTheDocument();
  });

  it.each([
    ['with the name in bold', driverProfile, 'Sam Switch'],
    ['with "Loading…" for a profile without a name', { ...driverProfile, name: '' }, 'Loading…'],
  ])('reads "Signed in as" %s and the role with blanks', async (_, profile, shown) => {
    show(fakeClient(state(profile)));
    const line = (await screen.findByRole('button', { name: 'Sign out' })).closest('.shell-account-line')!;
    expect(line).toHaveTextContent(`Signed in as ${shown}switcher driver`);
    if (profile.name) expect(screen.getByText(shown).tagName).toBe('STRONG');
  });

  it('sends the request as typed and shows the notice and the Pending badge', async () => {
    const client = fakeClient(state(driverProfile));
    client.request.mockResolvedValue(state(driverProfile, deviceRecord('pending')));
    const { user } = show(client);
    await user.type(await screen.findByLabelText('Device name'), ' Switcher Tablet 1');
    await user.selectOptions(screen.getByLabelText('Device type'), 'android');
    await user.click(screen.getByRole('button', { name: 'Request device approval' }));
    expect(client.request).toHaveBeenCalledWith(' Switcher Tablet 1', 'android');
    expect(await screen.findByRole('status')).toHaveTextContent('Approval request sent to the system owner.');
    expect(screen.getByText('Pending')).toBeInTheDocument();
    expect(screen.queryByLabelText('Device name')).not.toBeInTheDocument();
  });

  it('refuses an over-long device name with its limit instead of cutting it', async () => {
    const client = fakeClient(state(driverProfile));
    const { user } = show(client);
    const name = await screen.findByLabelText('Device name');
    await user.click(name);
    await user.paste('D'.repeat(90));
    expect(name).toHaveValue('D'.repeat(90));
    expect(name).toBeInvalid();
    expect(name).toHaveAccessibleDescription('Device name must be at most 80 characters long (now 90).');
    await user.click(screen.getByRole('button', { name: 'Request device approval' }));
    expect(client.request).not.toHaveBeenCalled();
    await user.clear(name);
    await user.paste('D'.repeat(70));
    expect(name).toBeValid();
    expect(name).toHaveAccessibleDescription('Device name: 70 / 80 characters');
  });

  it('refreshes the status with a notice, and signs out to the sign-in form without one', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('pending')));
    client.load.mockResolvedValueOnce(state(driverProfile, deviceRecord('pending')));
    client.load.mockResolvedValueOnce(state(driverProfile, deviceRecord('revoked')));
    const { user } = show(client);
    await user.click(await screen.findByRole('button', { name: 'Refresh status' }));
    expect(await screen.findByText('Device status refreshed.')).toBeInTheDocument();
    expect(screen.getByText('Revoked')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it.each<[string, unknown, string]>([
    ['its message', callableError('Request already exists. [409]'), 'Request already exists.'],
    [
      'the fallback for a native failure',
      'Unexpected public key format',
      'Unable to complete this request. Please try again.',
    ],
  ])('shows a failed request by %s and keeps the form', async (_, failure, text) => {
    const client = fakeClient(state(driverProfile));
    client.request.mockRejectedValue(failure);
    const { user } = show(client);
    await user.type(await screen.findByLabelText('Device name'), 'Laptop');
    await user.click(screen.getByRole('button', { name: 'Request device approval' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByLabelText('Device name')).toBeEnabled();
  });

  it('opens Trellik, keeping the notice and showing a failure', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('approved')));
    const onEnter = vi
      .fn<() => Promise<void>>()
      .mockRejectedValueOnce(callableError('Challenge expired. [412]'))
      .mockRejectedValueOnce('Invalid enrollment challenge');
    render(<DeviceAccessScreen client={client} onEnter={onEnter} />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Refresh status' }));
    await screen.findByText('Device status refreshed.');
    await user.click(screen.getByRole('button', { name: 'Open Trellik' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Challenge expired.');
    expect(screen.getByText('Device status refreshed.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Open Trellik' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Unable to open Trellik on this device. Please try again.',
    );
  });
});

describe('device requests for the system owner', () => {
  const entries = [
    deviceRecord('pending', {
      deviceId: '1111aaaa',
      id: '1111aaaa',
      fingerprint: '1111 AAAA',
      name: 'Yard tablet',
      platform: 'android',
      requestedBy: 'sam@example.com',
    }),
    deviceRecord('approved', {
      deviceId: '2222bbbb',
      id: '2222bbbb',
      fingerprint: '2222 BBBB',
      name: 'Dock PC',
      requestedBy: 'olive@example.com',
    }),
    deviceRecord('revoked', {
      deviceId: '3333cccc',
      id: '3333cccc',
      fingerprint: '3333 CCCC',
      name: 'Old laptop',
      requestedBy: 'ada@example.com',
    }),
  ];
  const approvedOwner = state(ownerProfile, deviceRecord('approved'));

  function entry(name: string) {
    return within(screen.getByRole('heading', { name }).closest('li')!);
  }

  it('is replaced by a help text for everyone else', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('approved')));
    show(client);
    expect(
      await screen.findByText(
        'Admins and other employees cannot approve devices. Ask your system owner to review the request.',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByText('Device requests and access')).not.toBeInTheDocument();
    expect(client.list).not.toHaveBeenCalled();
  });

  it('is shown without a refresh when the owner’s machine is not approved', async () => {
    const client = fakeClient(state(ownerProfile, deviceRecord('pending')));
    show(client);
    expect(await screen.findByText('No device requests to review.')).toBeInTheDocument();
    expect(screen.getByText('SYSTEM OWNER ONLY')).toBeInTheDocument();
    expect(
      screen.getByText(
        'Confirm the device name and key fingerprint with the person holding the device before approving it.',
      ),
    ).toBeInTheDocument();
    expect(client.list).not.toHaveBeenCalled();
  });

  it('reads "Loading device requests…" while the first refresh runs', async () => {
    const client = fakeClient(approvedOwner);
    const listed = deferred<typeof entries>();
    client.list.mockReturnValue(listed.promise);
    show(client);
    expect(await screen.findByText('Loading device requests…')).toBeInTheDocument();
    await act(async () => listed.resolve([]));
    expect(screen.getByText('No device requests to review.')).toBeInTheDocument();
  });

  it.each([
    [
      'Yard tablet',
      'Review approval',
      false,
      'Approve Yard tablet? Confirm its fingerprint matches the device you intend to authorize.',
      'Confirm approval',
      'approved',
    ],
    [
      'Dock PC',
      'Revoke access',
      true,
      'Revoke Dock PC? This will block company access from this device.',
      'Confirm revocation',
      'revoked',
    ],
    [
      'Old laptop',
      'Reapprove device',
      false,
      'Approve Old laptop? Confirm its fingerprint matches the device you intend to authorize.',
      'Confirm approval',
      'approved',
    ],
  ])(
    '%s offers "%s" (danger: %s), confirms and decides',
    async (name, action, danger, question, confirm, target) => {
      const client = fakeClient(approvedOwner);
      client.list.mockResolvedValue(entries);
      const { user } = show(client);
      await screen.findByRole('heading', { name });
      expect(entry(name).getByRole('button', { name: action }).classList.contains('shell-danger')).toBe(
        danger,
      );
      await user.click(entry(name).getByRole('button', { name: action }));
      expect(entry(name).getByText(question)).toBeInTheDocument();
      await user.click(entry(name).getByRole('button', { name: confirm }));
      const id = entries.find((e) => e.name === name)!.id;
      expect(client.decide).toHaveBeenCalledWith(id, target);
      expect(await screen.findByRole('status')).toHaveTextContent(`Device ${target}.`);
      expect(screen.queryByText(question)).not.toBeInTheDocument();
    },
  );

  it('lists each entry with its platform, requester and fingerprint in the given order', async () => {
    const client = fakeClient(approvedOwner);
    client.list.mockResolvedValue(entries);
    show(client);
    await screen.findByRole('heading', { name: 'Yard tablet' });
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Yard tablet',
      'Dock PC',
      'Old laptop',
    ]);
    expect(entry('Yard tablet').getByText('android · Requested by sam@example.com')).toBeInTheDocument();
    expect(entry('Yard tablet').getByText('1111 AAAA')).toHaveClass('shell-mono');
    expect(entry('Dock PC').getByText('Approved')).toBeInTheDocument();
  });

  it('keeps one pending decision: another entry replaces it, Cancel clears it', async () => {
    const client = fakeClient(approvedOwner);
    client.list.mockResolvedValue(entries);
    const { user } = show(client);
    await user.click(await screen.findByRole('button', { name: 'Review approval' }));
    await user.click(screen.getByRole('button', { name: 'Revoke access' }));
    expect(screen.queryByText(/^Approve Yard tablet\?/)).not.toBeInTheDocument();
    expect(screen.getByText(/^Revoke Dock PC\?/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('button', { name: /^Confirm/ })).not.toBeInTheDocument();
    expect(client.decide).not.toHaveBeenCalled();
  });

  it('keeps the new state and the pending decision, without notice, when only the list step fails', async () => {
    const client = fakeClient(approvedOwner);
    client.list.mockResolvedValueOnce(entries).mockRejectedValueOnce(callableError('Session expired. [401]'));
    client.decide.mockResolvedValue(state(ownerProfile, deviceRecord('revoked')));
    const { user } = show(client);
    await user.click(await screen.findByRole('button', { name: 'Revoke access' }));
    await user.click(screen.getByRole('button', { name: 'Confirm revocation' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Session expired.');
    expect(screen.getByRole('heading', { name: 'This device' }).parentElement).toHaveTextContent('Revoked');
    expect(screen.getByRole('button', { name: 'Confirm revocation' })).toBeEnabled();
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it('refreshes every 15 seconds and on focus, skipping while hidden or while a run is in flight', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const client = fakeClient(approvedOwner);
    show(client);
    await settle();
    expect(client.list).toHaveBeenCalledTimes(1);

    await act(async () => vi.advanceTimersByTime(ownerListPeriodMs - 1));
    expect(client.list).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(client.list).toHaveBeenCalledTimes(2);

    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(client.list).toHaveBeenCalledTimes(3);

    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    await act(async () => vi.advanceTimersByTime(ownerListPeriodMs));
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(client.list).toHaveBeenCalledTimes(3);
    hidden.mockRestore();

    const slow = deferred<never[]>();
    client.list.mockReturnValueOnce(slow.promise);
    await act(async () => window.dispatchEvent(new Event('focus')));
    await act(async () => vi.advanceTimersByTime(ownerListPeriodMs));
    expect(client.list).toHaveBeenCalledTimes(4);
    await act(async () => slow.resolve([]));
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(client.list).toHaveBeenCalledTimes(5);
  });

  it('shows a failed refresh by its message or its fallback, and a later success keeps the error', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const client = fakeClient(approvedOwner);
    client.list.mockRejectedValueOnce('Invalid enrollment challenge').mockResolvedValue(entries);
    show(client);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Unable to load device requests. Please refresh.',
    );
    await act(async () => vi.advanceTimersByTime(ownerListPeriodMs));
    expect(await screen.findByRole('heading', { name: 'Dock PC' })).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Unable to load device requests. Please refresh.');
  });

  it('drops a refresh that settles after the owner signed out', async () => {
    const client = fakeClient(approvedOwner);
    const late = deferred<typeof entries>();
    client.list.mockReturnValueOnce(late.promise);
    const { user } = show(client);
    await screen.findByText('Loading device requests…');
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    client.signIn.mockResolvedValue(state(ownerProfile, deviceRecord('pending')));
    await user.type(await screen.findByLabelText('Email'), 'olive@example.com');
    await user.type(screen.getByLabelText('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText('Pending');
    await act(async () => late.resolve(entries));
    expect(screen.getByText('No device requests to review.')).toBeInTheDocument();
  });
});

describe('when the server cannot be reached', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  });
  const tick = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

  it('offers "Refresh status" instead of the sign-in form, and loads again by itself every 5 s', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('approved')));
    client.load.mockRejectedValueOnce(noAnswer()).mockRejectedValueOnce(noAnswer());
    show(client);
    expect(await screen.findByRole('alert')).toHaveTextContent(unreachableRetryingText);
    expect(screen.queryByRole('heading', { name: 'Sign in' })).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Refresh status' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeEnabled();

    await settle(); // the retry's timer is set once the failure has been shown
    await tick(reconnectPeriodMs);
    expect(client.load).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('alert')).toHaveTextContent(unreachableRetryingText);
    await tick(reconnectPeriodMs);
    expect(await screen.findByRole('button', { name: 'Open Trellik' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    await tick(reconnectPeriodMs * 3);
    expect(client.load).toHaveBeenCalledTimes(3);
  });

  it('loads again when the network is back', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('revoked')));
    client.load.mockRejectedValueOnce(noAnswer());
    show(client);
    await screen.findByRole('alert');
    // The retry starts once the failure has been shown; the network may come back any time after.
    await waitFor(() => {
      window.dispatchEvent(new Event('online'));
      expect(screen.getByText('Revoked')).toBeInTheDocument();
    });
  });

  it('does not retry a load the server refused, and "Refresh status" loads it', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('approved')));
    client.load.mockRejectedValueOnce(callableError('Sign in to continue. [401]'));
    const { user } = show(client);
    expect(await screen.findByRole('alert')).toHaveTextContent(/^Sign in to continue\.$/);
    await tick(reconnectPeriodMs * 3);
    expect(client.load).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole('button', { name: 'Refresh status' }));
    expect(await screen.findByText('Device status refreshed.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open Trellik' })).toBeInTheDocument();
  });

  it('signs out from the unknown state to the sign-in form', async () => {
    const client = fakeClient();
    client.load.mockRejectedValueOnce(noAnswer());
    const { user } = show(client);
    await user.click(await screen.findByRole('button', { name: 'Sign out' }));
    expect(await screen.findByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    expect(client.signOut).toHaveBeenCalledTimes(1);
  });

  it('keeps the state on a failed "Refresh status" and takes the error away once a retry gets through', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('pending')));
    const { user } = show(client);
    await screen.findByText('Pending');
    client.load
      .mockRejectedValueOnce(noAnswer())
      .mockResolvedValueOnce(state(driverProfile, deviceRecord('approved')));
    await user.click(screen.getByRole('button', { name: 'Refresh status' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(unreachableRetryingText);
    expect(screen.getByText('Pending')).toBeInTheDocument();
    await settle();
    await tick(reconnectPeriodMs);
    expect(await screen.findByText('Approved')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('says the server did not answer in time, not that it is missing, when it answers its health check', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('approved')));
    client.serverAnswers.mockResolvedValue(true);
    client.load.mockRejectedValueOnce(noAnswer());
    const onEnter = vi.fn<() => Promise<void>>().mockRejectedValueOnce(noAnswer());
    render(<DeviceAccessScreen client={client} onEnter={onEnter} />);
    expect(await screen.findByRole('alert')).toHaveTextContent(serverSlowRetryingText);
    await settle();
    await tick(reconnectPeriodMs);
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Open Trellik' }));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent(serverSlowText));
  });

  it('says so when "Open Trellik" cannot reach the server', async () => {
    const client = fakeClient(state(driverProfile, deviceRecord('approved')));
    const onEnter = vi.fn<() => Promise<void>>().mockRejectedValueOnce(noAnswer());
    render(<DeviceAccessScreen client={client} onEnter={onEnter} />);
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Open Trellik' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(unreachableText);
  });
});
