// The access gate keeps the dashboard behind an open device session. Until
// `enter` succeeds it shows the device access screen; once inside it shows a
// "Device permissions" button above the dashboard and re-verifies the device
// session every 15 seconds, whenever the window gains focus and when the
// page hears that access may have ended (accessCheck.ts). A failed
// check, or nobody being signed in any more, returns to the access screen.
//
// Invariants:
// - No check runs at the moment of entering (`enter` itself ends with one).
// - The timer and the focus handler live exactly as long as one stay inside.
//   A check that fails counts whenever it settles while the gate is shown,
//   even after "Device permissions" and a new entry: the device may have been
//   revoked in between, and the next timed check is 15 seconds away. Only a
//   result that arrives after the gate has gone away is ignored.
// - The gate message stays until the next successful entry.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { onAccessChange } from './accessCheck';
import { DeviceAccessScreen } from './DeviceAccessScreen';
import type { EnrollmentClient } from './enrollmentClient';
import { logFailure } from './errorText';
import { startRepeating } from './repeating';

export const reverifyPeriodMs = 15_000;
export const verificationFailedText = 'Device access could not be verified. Refresh device status to continue.';

export interface AccessGateProps {
  client: EnrollmentClient;
  /** Calls the listener with whether anyone is signed in, now and on every change; returns the unsubscribe. */
  observeSignIn: (listener: (signedIn: boolean) => void) => () => void;
  dashboard: ReactNode;
}

export function AccessGate({ client, observeSignIn, dashboard }: AccessGateProps) {
  const [entered, setEntered] = useState(false);
  const [message, setMessage] = useState('');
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
        if (!signedIn) setEntered(false);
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
      } catch (failure) {
        logFailure('device session check', failure);
        if (!gateShown.current) return;
        setEntered(false);
        setMessage(verificationFailedText);
      }
    };
    const stopRepeating = startRepeating(check, { periodMs: reverifyPeriodMs });
    const stopListening = onAccessChange(() => void check());
    return () => {
      stopRepeating();
      stopListening();
    };
  }, [entered, client]);

  const onEnter = useCallback(async () => {
    await client.enter();
    setMessage('');
    setEntered(true);
  }, [client]);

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
            <button type="button" className="shell-button shell-secondary" onClick={() => setEntered(false)}>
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
