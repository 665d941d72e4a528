import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FirebaseError } from 'firebase/app';
import { FunctionsError } from 'firebase/functions';
import { AccessGate, connectionLostText, reverifyPeriodMs, verificationFailedText } from './AccessGate';
import { reconnectPeriodMs } from './repeating';
import { deferred, deviceRecord, driverProfile, fakeClient, state } from './testing/fakeEnrollment';

const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const tick = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const focus = () => act(async () => void window.dispatchEvent(new Event('focus')));
const online = () => act(async () => void window.dispatchEvent(new Event('online')));

// What the SDK hands back when the server cannot be reached, and when it answers no.
const noAnswer = () => new FunctionsError('internal', 'internal [0]');
const serverDown = () => new FunctionsError('unavailable', 'The server is busy. Please try again. [503]');
const sessionRefused = () =>
  new FunctionsError(
    'permission-denied',
    'Device access could not be verified. Open Trellik again on an approved device. [403]',
  );

function setup() {
  const client = fakeClient(state(driverProfile, deviceRecord('approved')));
  let signInListener: (signedIn: boolean) => void = () => undefined;
  const unsubscribe = vi.fn();
  const observeSignIn = vi.fn((listener: (signedIn: boolean) => void) => {
    signInListener = listener;
    return unsubscribe;
  });
  const view = render(
    <AccessGate client={client} observeSignIn={observeSignIn} dashboard={<p>Yard dashboard</p>} />,
  );
  const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  return {
    client,
    view,
    unsubscribe,
    signedIn: (value: boolean) => act(async () => signInListener(value)),
    enter: async () => {
      await user.click(await screen.findByRole('button', { name: 'Open Trellik' }));
      await screen.findByText('Yard dashboard');
    },
    user,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('AccessGate', () => {
  it('shows the access screen until entry, then the dashboard below "Device permissions"', async () => {
    const { client, enter } = setup();
    expect(await screen.findByText('This device')).toBeInTheDocument();
    expect(screen.queryByText('Yard dashboard')).not.toBeInTheDocument();
    await enter();
    expect(client.enter).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Device permissions' })).toBeInTheDocument();
    expect(screen.queryByText('This device')).not.toBeInTheDocument();
  });

  it('stays outside and lets the screen show a failed entry', async () => {
    const { client, user } = setup();
    client.enter.mockRejectedValueOnce(
      Object.assign(new Error('Signature does not match. [403]'), { code: 'x' }),
    );
    await user.click(await screen.findByRole('button', { name: 'Open Trellik' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Signature does not match.');
    expect(screen.queryByText('Yard dashboard')).not.toBeInTheDocument();
  });

  it('checks first 15 seconds after entry, then on every period and every focus', async () => {
    const { client, enter } = setup();
    await enter();
    await tick(reverifyPeriodMs - 1);
    expect(client.verifyAccess).not.toHaveBeenCalled();
    await tick(1);
    expect(client.verifyAccess).toHaveBeenCalledTimes(1);
    await focus();
    await tick(reverifyPeriodMs);
    expect(client.verifyAccess).toHaveBeenCalledTimes(3);
    expect(screen.getByText('Yard dashboard')).toBeInTheDocument();
  });

  it('starts a second check on focus while one is in flight', async () => {
    const { client, enter } = setup();
    await enter();
    client.verifyAccess.mockReturnValueOnce(deferred<true>().promise);
    await focus();
    await focus();
    expect(client.verifyAccess).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['the timer', () => tick(reverifyPeriodMs)],
    ['a focus event', focus],
  ])(
    'returns to the screen with the gate message when a check by %s fails, and stops checking',
    async (_, trigger) => {
      const { client, enter } = setup();
      await enter();
      client.verifyAccess.mockRejectedValueOnce(new Error('Device session is no longer valid. [403]'));
      await trigger();
      expect(await screen.findByText(verificationFailedText)).toBeInTheDocument();
      expect(screen.getByText('This device')).toBeInTheDocument();
      expect(window.scrollTo).toHaveBeenLastCalledWith(0, 0); // the message is in view
      expect(client.signOut).not.toHaveBeenCalled();
      await tick(reverifyPeriodMs * 3);
      await focus();
      expect(client.verifyAccess).toHaveBeenCalledTimes(1);
    },
  );

  it('keeps the gate message until the next successful entry', async () => {
    const { client, enter, user } = setup();
    await enter();
    client.verifyAccess.mockRejectedValueOnce(new Error('revoked'));
    await tick(reverifyPeriodMs);
    await screen.findByText(verificationFailedText);
    client.enter.mockRejectedValueOnce(new Error('System-owner device approval is required.'));
    await user.click(screen.getByRole('button', { name: 'Open Trellik' }));
    await screen.findByRole('alert');
    expect(screen.getByText(verificationFailedText)).toBeInTheDocument();
    await enter();
    expect(screen.queryByText(verificationFailedText)).not.toBeInTheDocument();
  });

  it('"Device permissions" shows a freshly loaded screen without signing out or a message', async () => {
    const { client, enter, user } = setup();
    await enter();
    const loadsBefore = client.load.mock.calls.length;
    await user.click(screen.getByRole('button', { name: 'Device permissions' }));
    expect(await screen.findByText('This device')).toBeInTheDocument();
    expect(client.load.mock.calls.length).toBe(loadsBefore + 1);
    expect(client.signOut).not.toHaveBeenCalled();
    expect(screen.queryByText(verificationFailedText)).not.toBeInTheDocument();
    await tick(reverifyPeriodMs);
    expect(client.verifyAccess).not.toHaveBeenCalled();
  });

  it('leaves the dashboard without a message when nobody is signed in any more', async () => {
    const { client, enter, signedIn } = setup();
    await enter();
    await signedIn(true);
    expect(screen.getByText('Yard dashboard')).toBeInTheDocument();
    client.load.mockResolvedValue(state(null));
    await signedIn(false);
    expect(await screen.findByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.queryByText(verificationFailedText)).not.toBeInTheDocument();
  });

  it('acts on a failed check from an earlier stay inside: the device may have been revoked since', async () => {
    const { client, enter, user } = setup();
    await enter();
    const earlier = deferred<true>();
    client.verifyAccess.mockReturnValueOnce(earlier.promise);
    await focus();
    await user.click(screen.getByRole('button', { name: 'Device permissions' }));
    await enter();
    await act(async () => earlier.reject(new Error('Device access could not be verified. [403]')));
    await settle();
    expect(screen.queryByText('Yard dashboard')).not.toBeInTheDocument();
    expect(screen.getByText(verificationFailedText)).toBeInTheDocument();
  });

  it('stops checking and observing when it goes away', async () => {
    const { client, enter, view, unsubscribe } = setup();
    await enter();
    view.unmount();
    await tick(reverifyPeriodMs * 2);
    window.dispatchEvent(new Event('focus'));
    expect(client.verifyAccess).not.toHaveBeenCalled();
    expect(unsubscribe).toHaveBeenCalled();
  });

  describe('when the server cannot be reached', () => {
    it.each([
      ['no answer', noAnswer],
      ['a 5xx', serverDown],
      ['a time-out', () => new FunctionsError('deadline-exceeded', 'deadline-exceeded')],
    ])(
      'keeps the dashboard on %s, says the connection is lost and re-checks every 5 s',
      async (_, failure) => {
        const { client, enter } = setup();
        await enter();
        client.verifyAccess.mockRejectedValue(failure());
        await tick(reverifyPeriodMs);
        expect(screen.getByText('Yard dashboard')).toBeInTheDocument();
        expect(screen.getByRole('status')).toHaveTextContent(connectionLostText);
        expect(screen.queryByText(verificationFailedText)).not.toBeInTheDocument();
        await tick(reconnectPeriodMs * 2);
        expect(client.verifyAccess).toHaveBeenCalledTimes(3);
        expect(screen.getByText('Yard dashboard')).toBeInTheDocument();
      },
    );

    it('carries on silently once a check gets through, back at the 15 s period', async () => {
      const { client, enter } = setup();
      await enter();
      client.verifyAccess.mockRejectedValueOnce(noAnswer());
      await tick(reverifyPeriodMs);
      await screen.findByText(connectionLostText);
      await settle(); // the faster checks start once the line is shown
      await tick(reconnectPeriodMs);
      expect(screen.queryByText(connectionLostText)).not.toBeInTheDocument();
      expect(screen.queryByRole('status')).not.toBeInTheDocument();
      expect(client.enter).toHaveBeenCalledTimes(1);
      const checks = client.verifyAccess.mock.calls.length;
      await tick(reverifyPeriodMs - 1);
      expect(client.verifyAccess).toHaveBeenCalledTimes(checks);
      await tick(1);
      expect(client.verifyAccess).toHaveBeenCalledTimes(checks + 1);
    });

    it('checks at once when the network is back', async () => {
      const { client, enter } = setup();
      await enter();
      client.verifyAccess.mockRejectedValueOnce(noAnswer());
      await tick(reverifyPeriodMs);
      await screen.findByText(connectionLostText);
      await settle(); // the faster checks start once the line is shown
      await online();
      expect(client.verifyAccess).toHaveBeenCalledTimes(2);
      expect(screen.queryByText(connectionLostText)).not.toBeInTheDocument();
    });

    it.each([
      ['the session refused', sessionRefused],
      ['the account not accepted', () => new FunctionsError('unauthenticated', 'Sign in to continue. [401]')],
      [
        'a disabled account',
        () => new FirebaseError('auth/user-disabled', 'Firebase: Error (auth/user-disabled).'),
      ],
    ])('leaves with the gate message when, back online, the server answers with %s', async (_, refusal) => {
      const { client, enter } = setup();
      await enter();
      client.verifyAccess.mockRejectedValueOnce(noAnswer()).mockRejectedValueOnce(refusal());
      await tick(reverifyPeriodMs);
      await screen.findByText(connectionLostText);
      await settle(); // the faster checks start once the line is shown
      await tick(reconnectPeriodMs);
      expect(await screen.findByText(verificationFailedText)).toBeInTheDocument();
      expect(screen.queryByText('Yard dashboard')).not.toBeInTheDocument();
      expect(screen.queryByText(connectionLostText)).not.toBeInTheDocument();
    });

    it('shows no connection line after leaving and entering again', async () => {
      const { client, enter, user } = setup();
      await enter();
      client.verifyAccess.mockRejectedValueOnce(noAnswer());
      await tick(reverifyPeriodMs);
      await screen.findByText(connectionLostText);
      await settle(); // the faster checks start once the line is shown
      await user.click(screen.getByRole('button', { name: 'Device permissions' }));
      await enter();
      expect(screen.queryByText(connectionLostText)).not.toBeInTheDocument();
    });
  });
});
