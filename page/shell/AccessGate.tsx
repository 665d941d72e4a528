// The access gate keeps the dashboard behind an open device session. Until
// `enter` succeeds it shows the device access screen; once inside it shows a
// "Device permissions" button above the dashboard and re-verifies the device
// session every 15 seconds, whenever the window gains focus and when the
// page hears that access may have ended (accessCheck.ts). A check the
// backend refuses, or nobody being signed in any more, returns to the access
// screen. A check that cannot reach the backend (no network, the server
// stopped or failing) decides nothing: the dashboard stays with what the user
// has typed, a line says the connection is lost, the checks go on every 5
// seconds and when the network is back, and the first that gets through ends
// the line without a word. Every read and call is still checked by the
// backend, so staying shows nothing the backend has not already given.
//
// Invariants:
// - No check runs at the moment of entering (`enter` itself ends with one).
// - The timer and the focus handler live exactly as long as one stay inside.
//   A check that fails counts whenever it settles while the gate is shown,
//   even after "Device permissions" and a new entry: the device may have been
//   revoked in between, and the next timed check is 15 seconds away. Only a
//   result that arrives after the gate has gone away is ignored.
// - The gate message stays until the next successful entry.
// - The connection line shows only inside, and only after a check failed to
//   reach the backend and before one got through.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { onAccessChange } from './accessCheck';
import { DeviceAccessScreen } from './DeviceAccessScreen';
import { isConnectionFailure } from './connectionFailure';
import type { EnrollmentClient } from './enrollmentClient';
import { logFailure } from './errorText';
import { reconnectPeriodMs, startRepeating } from './repeating';

export const reverifyPeriodMs = 15_000;
export const verificationFailedText =
  'Device access could not be verified. Refresh device status to continue.';
export const connectionLostText =
  'Connection to the Trellik server lost. What you typed stays here; Trellik carries on by itself when the server is back.';

export interface AccessGateProps {
  client: EnrollmentClient;
  /** Calls the listener with whether anyone is signed in, now and on every change; returns the unsubscribe. */
  observeSignIn: (listener: (signedIn: boolean) => void) => () => void;
  dashboard: ReactNode;
}

export function AccessGate({ client, observeSignIn, dashboard }: AccessGateProps) {
  const [entered, setEntered] = useState(false);
  const [message, setMessage] = useState('');
  const [connectionLost, setConnectionLost] = useState(false);
  const gateShown = useRef(true);
  useEffect(() => {
    gateShown.current = true;
    return () => {
      gateShown.current = false;
    };
  }, []);

  useEffect(
    () =>
      observeSignIn((signedIn) => {
        if (!signedIn) leave();
      }),
    [observeSignIn],
  );

  // The dashboard and the access screen replace each other; the new one starts
  // at the top, where the gate message is, not at the old one's scroll offset.
  const shown = useRef(entered);
  useEffect(() => {
    if (shown.current === entered) return;
    shown.current = entered;
    window.scrollTo(0, 0);
  }, [entered]);

  useEffect(() => {
    if (!entered) return;
    const check = async () => {
      try {
        await client.verifyAccess();
        if (gateShown.current) setConnectionLost(false);
      } catch (failure) {
        logFailure('device session check', failure);
        if (!gateShown.current) return;
        if (isConnectionFailure(failure)) {
          setConnectionLost(true);
          return;
        }
        leave();
        setMessage(verificationFailedText);
      }
    };
    const stopRepeating = startRepeating(check, {
      periodMs: connectionLost ? reconnectPeriodMs : reverifyPeriodMs,
      onOnline: true,
    });
    const stopListening = onAccessChange(() => void check());
    return () => {
      stopRepeating();
      stopListening();
    };
  }, [entered, client, connectionLost]);

  const onEnter = useCallback(async () => {
    await client.enter();
    setMessage('');
    setConnectionLost(false);
    setEntered(true);
  }, [client]);

  function leave() {
    setEntered(false);
    setConnectionLost(false);
  }

  return (
    <>
      {message && (
        <p className="shell-gate-message" role="status">
          {message}
        </p>
      )}
      {entered ? (
        <>
          <div className="shell-gate-bar">
            {connectionLost && (
              <p className="shell-connection-line" role="status">
                {connectionLostText}
              </p>
            )}
            <button type="button" className="shell-button shell-secondary" onClick={leave}>
              Device permissions
            </button>
          </div>
          {dashboard}
        </>
      ) : (
        <DeviceAccessScreen client={client} onEnter={onEnter} />
      )}
    </>
  );
}
