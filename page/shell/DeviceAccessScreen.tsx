// The device access screen: sign-in, this machine's enrollment with its
// request form, and for the system owner the organization's devices with
// approve and revoke. It works only through the enrollment client and the
// gate's `onEnter`; every text it shows comes from deviceAccessModel.ts.
//
// Invariants:
// - While an action runs (`busy`), every input and button is disabled, so at
//   most one user action runs at a time.
// - Results that arrive after the screen has gone away are dropped; results
//   of an owner list refresh that has been stopped are dropped too.
// - A failed action leaves the enrollment state as it was, except that the
//   common action keeps its new state when only its list step fails.
// - A load that fails (the first one, or "Refresh status") never shows the
//   sign-in form in place of an account that is still signed in: until a
//   load succeeds, the screen offers "Refresh status" and "Sign out". When
//   the load could not reach the server, it is tried again every 5 seconds,
//   on focus and when the network is back, while no action runs; the first
//   success shows the state and takes away the load's error.
import { useEffect, useId, useRef, useState, type FormEvent, type InputHTMLAttributes } from 'react';
import { useValidity } from '../operations/fields/FieldNotes';
import { lengthCounter, lengthProblem } from '../operations/fields/fieldRules';
import {
  actionFallback,
  confirmationText,
  confirmLabel,
  decisionNotice,
  entryAction,
  isSystemOwner,
  listFallback,
  loadFallback,
  openFallback,
  platformLabel,
  reloadingText,
  roleLabel,
  serverSlowRetryingText,
  serverSlowText,
  signInFailureText,
  statusBadge,
  statusText,
  statusUnknownText,
  unreachableText,
  unreachableRetryingText,
} from './deviceAccessModel';
import { isConnectionFailure } from './connectionFailure';
import type {
  DeviceDecision,
  DevicePlatform,
  DeviceRecord,
  EnrollmentClient,
  EnrollmentState,
} from './enrollmentClient';
import { PasswordForm } from '../operations/users/PasswordForm';
import { errorText, logFailure } from './errorText';
import { hostDevicePlatform } from './installedApp';
import { forgetEmail, readRememberedEmail, rememberEmail } from './rememberedEmail';
import { reconnectPeriodMs, startRepeating } from './repeating';
import { TopBar } from './TopBar';
import { useFocusKeeper } from './useFocusKeeper';

export const ownerListPeriodMs = 15_000;

export interface DeviceAccessScreenProps {
  client: EnrollmentClient;
  /** Opens a device session; on success the gate replaces this screen. */
  onEnter: () => Promise<void>;
}

interface PendingDecision {
  id: string;
  target: DeviceDecision;
}

export function DeviceAccessScreen({ client, onEnter }: DeviceAccessScreenProps) {
  const [enrollment, setEnrollment] = useState<EnrollmentState>({ user: null, device: null });
  const [devices, setDevices] = useState<DeviceRecord[]>([]);
  const [listLoading, setListLoading] = useState(false);
  const [deviceName, setDeviceName] = useState('');
  const [platform, setPlatform] = useState<DevicePlatform>(hostDevicePlatform);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [pending, setPending] = useState<PendingDecision | null>(null);
  const [changingPassword, setChangingPassword] = useState(false);
  const [email, setEmail] = useState(() => readRememberedEmail());
  const [remember, setRemember] = useState(() => readRememberedEmail() !== '');
  const [password, setPassword] = useState('');
  /** The last load failed, so whether anyone is signed in is not known. */
  const [loadFailed, setLoadFailed] = useState(false);
  /** The last load could not reach the server: it is tried again by itself. */
  const [reloading, setReloading] = useState(false);

  const mounted = useRef(true);
  const listInFlight = useRef(false);
  const busyNow = useRef(false);
  /** The error text a failed load put up, which a later successful load takes away. */
  const loadError = useRef('');

  useEffect(() => {
    mounted.current = true;
    client.load().then(
      (state) => {
        if (!mounted.current) return;
        setEnrollment(state);
        setLoadFailed(false);
      },
      (failure: unknown) => void loadFailure('enrollment load', failure, loadFallback),
    );
    return () => {
      mounted.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loadFailure only sets state and reads refs; one load per client
  }, [client]);

  useEffect(() => {
    if (!reloading) return;
    let active = true;
    let inFlight = false;
    const stop = startRepeating(
      async () => {
        if (inFlight || busyNow.current) return;
        inFlight = true;
        try {
          const state = await client.load();
          if (!active || busyNow.current) return;
          setEnrollment(state);
          setLoadFailed(false);
          setReloading(false);
          setError((shown) => (shown === loadError.current ? '' : shown));
        } catch (failure) {
          if (!active || busyNow.current) return;
          if (!isConnectionFailure(failure)) void loadFailure('enrollment load', failure, loadFallback);
        } finally {
          inFlight = false;
        }
      },
      { periodMs: reconnectPeriodMs, onOnline: true, isHidden: () => document.visibilityState === 'hidden' },
    );
    return () => {
      active = false;
      stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loadFailure only sets state and reads refs
  }, [client, reloading]);

  const owner = isSystemOwner(enrollment.user);
  const approved = enrollment.device?.status === 'approved';

  useEffect(() => {
    if (!owner || !approved) return;
    let active = true;
    const stop = startRepeating(
      async () => {
        if (listInFlight.current) return;
        listInFlight.current = true;
        setListLoading(true);
        try {
          const list = await client.list();
          if (active) setDevices(list);
        } catch (failure) {
          if (active) showFailure('device list refresh', failure, listFallback);
        } finally {
          listInFlight.current = false;
          if (mounted.current) setListLoading(false);
        }
      },
      { periodMs: ownerListPeriodMs, runNow: true, isHidden: () => document.visibilityState === 'hidden' },
    );
    return () => {
      active = false;
      stop();
    };
  }, [client, owner, approved]);

  // Focus stays with the user as views replace each other: on the first field
  // of the view shown, or where the action left it (see focusKeeper.ts).
  const screen = useFocusKeeper<HTMLDivElement>({ landing: focusLanding });

  function showFailure(what: string, failure: unknown, fallback: string) {
    logFailure(what, failure);
    if (mounted.current) setError(errorText(failure, fallback));
  }

  /** After a failure to reach the server: whether it answers now, so that a busy server is not called missing. */
  async function serverAnswered(failure: unknown): Promise<boolean> {
    return isConnectionFailure(failure) && (await client.serverAnswers().catch(() => false));
  }

  /** A load failed: say so, offer "Refresh status", and try again by itself when the server was out of reach. */
  async function loadFailure(what: string, failure: unknown, fallback: string) {
    logFailure(what, failure);
    const connection = isConnectionFailure(failure);
    const answered = await serverAnswered(failure);
    if (!mounted.current) return;
    const reaching = answered ? serverSlowRetryingText : unreachableRetryingText;
    const text = connection ? reaching : errorText(failure, fallback);
    loadError.current = text;
    setError(text);
    setLoadFailed(true);
    setReloading(connection);
  }

  function startAction() {
    busyNow.current = true;
    setBusy(true);
    setError('');
    setNotice('');
  }

  function endAction() {
    busyNow.current = false;
    if (mounted.current) setBusy(false);
  }

  async function signIn(event: FormEvent) {
    event.preventDefault();
    startAction();
    try {
      const next = await client.signIn(email, password);
      if (!mounted.current) return;
      setPassword('');
      if (remember) rememberEmail(email);
      else forgetEmail();
      if (next.device?.status === 'approved') {
        await onEnter();
        return;
      }
      setEnrollment(next);
      setDevices([]);
    } catch (failure) {
      logFailure('sign-in', failure);
      const answered = await serverAnswered(failure);
      if (mounted.current) setError(signInFailureText(failure, answered));
    } finally {
      endAction();
    }
  }

  async function runAction(
    operation: () => Promise<EnrollmentState>,
    successNotice: string,
    options: { isLoad?: boolean } = {},
  ) {
    startAction();
    let loaded = false;
    try {
      const next = await operation();
      if (!mounted.current) return;
      loaded = true;
      setEnrollment(next);
      setLoadFailed(false);
      setReloading(false);
      if (isSystemOwner(next.user)) {
        const list = await client.list();
        if (!mounted.current) return;
        setDevices(list);
      } else {
        setDevices([]);
      }
      setPending(null);
      setNotice(successNotice);
      setPassword('');
    } catch (failure) {
      if (options.isLoad && !loaded) await loadFailure('device status refresh', failure, actionFallback);
      else showFailure('device access action', failure, actionFallback);
    } finally {
      endAction();
    }
  }

  const refreshStatus = () =>
    void runAction(() => client.load(), 'Device status refreshed.', { isLoad: true });
  const signOut = () => void runAction(() => client.signOut(), '');

  async function openTrellik() {
    busyNow.current = true;
    setBusy(true);
    setError('');
    try {
      await onEnter();
    } catch (failure) {
      // A server out of reach gets no fallback of its own: say what happened.
      const reaching = (await serverAnswered(failure)) ? serverSlowText : unreachableText;
      showFailure(
        'opening a device session',
        failure,
        isConnectionFailure(failure) ? reaching : openFallback,
      );
    } finally {
      endAction();
    }
  }

  function changeRemember(checked: boolean) {
    setRemember(checked);
    if (!checked) forgetEmail();
  }

  const { user, device } = enrollment;
  // Signed in with a one-time password: choosing a new one comes first.
  const choosingFirstPassword = user?.passwordChangeRequired === true;

  async function setPasswordAndGoOn(current: string, next: string) {
    const after = await client.changePassword(current, next);
    if (!mounted.current) return;
    setChangingPassword(false);
    setNotice(
      current ? 'Your password was changed. Your other sessions have ended.' : 'Your password is set.',
    );
    if (!current && after.device?.status === 'approved') {
      await openTrellik();
      return;
    }
    setEnrollment(after);
  }

  return (
    <div className="shell-screen" ref={screen}>
      <TopBar note="Device access" />
      <main className="shell-screen-body" aria-busy={busy}>
        <div className="shell-hero">
          <p className="shell-eyebrow">ONE-TIME DEVICE APPROVAL</p>
          <h1 className="shell-hero-title">
            A trusted device.
            <br />
            Your own account.
          </h1>
          <p className="shell-hero-text">
            Only the system owner can approve a new computer or tablet. Each employee still signs in with
            their own account.
          </p>
        </div>

        {!user && loadFailed ? (
          <>
            <ErrorLine text={error} />
            <section className="shell-card" aria-labelledby="this-device">
              <h2 id="this-device">This device</h2>
              <p className="shell-status-text">{reloading ? reloadingText : statusUnknownText}</p>
              <div className="shell-actions">
                <button
                  type="button"
                  className="shell-button shell-primary"
                  disabled={busy}
                  onClick={refreshStatus}
                >
                  Refresh status
                </button>
                <button
                  type="button"
                  className="shell-button shell-secondary"
                  disabled={busy}
                  onClick={signOut}
                >
                  Sign out
                </button>
              </div>
            </section>
          </>
        ) : !user ? (
          <section className="shell-card">
            <h2>Sign in</h2>
            <ErrorLine text={error} />
            <form className="shell-form" onSubmit={(event) => void signIn(event)}>
              <Field
                label="Email"
                type="email"
                autoComplete="username"
                value={email}
                disabled={busy}
                onChange={setEmail}
                data-focus-landing=""
              />
              <Field
                label="Password"
                type="password"
                autoComplete="current-password"
                value={password}
                disabled={busy}
                onChange={setPassword}
              />
              <label className="shell-check">
                <input
                  type="checkbox"
                  checked={remember}
                  disabled={busy}
                  onChange={(e) => changeRemember(e.target.checked)}
                />
                <span>Remember my email on this device</span>
              </label>
              <button type="submit" className="shell-button shell-primary" disabled={busy}>
                {busy ? 'Signing in…' : 'Sign in'}
              </button>
            </form>
          </section>
        ) : (
          <>
            <div className="shell-account-line">
              <span>
                Signed in as {user.name ? <strong>{user.name}</strong> : 'Loading…'}
                <span className="shell-account-role">{roleLabel(user.role ?? '')}</span>
              </span>
              {!choosingFirstPassword && (
                <button
                  type="button"
                  className="shell-button shell-secondary"
                  disabled={busy}
                  aria-expanded={changingPassword}
                  onClick={() => setChangingPassword(!changingPassword)}
                >
                  Change my password
                </button>
              )}
              <button
                type="button"
                className="shell-button shell-secondary"
                disabled={busy}
                onClick={signOut}
              >
                Sign out
              </button>
            </div>
            <ErrorLine text={error} />
            {notice && (
              <p className="shell-notice-line" role="status">
                {notice}
              </p>
            )}
            {(choosingFirstPassword || changingPassword) && (
              <section className="shell-card" aria-labelledby="my-password">
                <h2 id="my-password" data-focus-landing={choosingFirstPassword ? '' : undefined}>
                  {choosingFirstPassword ? 'Choose your password' : 'Change my password'}
                </h2>
                {choosingFirstPassword && (
                  <p className="shell-help">
                    You signed in with a one-time password. Choose your own password before you go on.
                  </p>
                )}
                <PasswordForm
                  look="shell"
                  email={typeof user.email === 'string' ? user.email : ''}
                  askCurrent={!choosingFirstPassword}
                  submitLabel={choosingFirstPassword ? 'Set password' : 'Change password'}
                  submit={setPasswordAndGoOn}
                  onCancel={choosingFirstPassword ? undefined : () => setChangingPassword(false)}
                />
              </section>
            )}
            {!choosingFirstPassword && (
              <>
                <section className="shell-card" aria-labelledby="this-device">
                  <div className="shell-card-heading">
                    <h2 id="this-device" data-focus-landing={device ? '' : undefined}>
                      This device
                    </h2>
                    <StatusBadge status={device ? device.status : null} />
                  </div>
                  {device ? (
                    <>
                      <dl className="shell-facts">
                        <dt>Name</dt>
                        <dd>{device.name}</dd>
                        <dt>Platform</dt>
                        <dd>{platformLabel(device.platform)}</dd>
                        <dt>Key fingerprint</dt>
                        <dd className="shell-mono">{device.fingerprint}</dd>
                      </dl>
                      {statusText(device.status) && (
                        <p className="shell-status-text">{statusText(device.status)}</p>
                      )}
                      <div className="shell-actions">
                        <button
                          type="button"
                          className="shell-button shell-secondary"
                          disabled={busy}
                          onClick={refreshStatus}
                        >
                          Refresh status
                        </button>
                        {device.status === 'approved' && (
                          <button
                            type="button"
                            className="shell-button shell-primary"
                            disabled={busy}
                            onClick={() => void openTrellik()}
                          >
                            Open Trellik
                          </button>
                        )}
                      </div>
                    </>
                  ) : (
                    <form
                      className="shell-form"
                      onSubmit={(event) => {
                        event.preventDefault();
                        void runAction(
                          () => client.request(deviceName, platform),
                          'Approval request sent to the system owner.',
                        );
                      }}
                    >
                      <Field
                        label="Device name"
                        type="text"
                        limit={80}
                        placeholder="For example, Switcher Tablet 1"
                        data-focus-landing=""
                        value={deviceName}
                        disabled={busy}
                        onChange={setDeviceName}
                      />
                      <label className="shell-field">
                        <span>Device type</span>
                        <select
                          value={platform}
                          disabled={busy}
                          onChange={(e) => setPlatform(e.target.value as DevicePlatform)}
                        >
                          <option value="windows">Windows computer</option>
                          <option value="android">Android tablet</option>
                        </select>
                      </label>
                      <p className="shell-help">
                        Use the installed Trellik app. Choose a name the system owner will recognize. Approval
                        applies to this app’s protected device key.
                      </p>
                      <button type="submit" className="shell-button shell-primary" disabled={busy || !user}>
                        {busy ? 'Sending…' : 'Request device approval'}
                      </button>
                    </form>
                  )}
                </section>

                {owner ? (
                  <section className="shell-card" aria-labelledby="device-requests">
                    <div className="shell-card-heading">
                      <h2 id="device-requests">Device requests and access</h2>
                      <span className="shell-owner-label">SYSTEM OWNER ONLY</span>
                    </div>
                    <p className="shell-help">
                      Confirm the device name and key fingerprint with the person holding the device before
                      approving it.
                    </p>
                    {devices.length === 0 ? (
                      <p className="shell-empty">
                        {listLoading ? 'Loading device requests…' : 'No device requests to review.'}
                      </p>
                    ) : (
                      <ul className="shell-device-list">
                        {devices.map((entry) => (
                          <DeviceEntry
                            key={entry.id}
                            entry={entry}
                            busy={busy}
                            pending={pending?.id === entry.id ? pending.target : null}
                            onChoose={(target) => setPending({ id: entry.id, target })}
                            onCancel={() => setPending(null)}
                            onConfirm={(target) =>
                              void runAction(() => client.decide(entry.id, target), decisionNotice(target))
                            }
                          />
                        ))}
                      </ul>
                    )}
                  </section>
                ) : (
                  <p className="shell-help">
                    Admins and other employees cannot approve devices. Ask your system owner to review the
                    request.
                  </p>
                )}
              </>
            )}
          </>
        )}
      </main>
      <footer className="shell-version">Trellik {__TRELLIK_VERSION__}</footer>
    </div>
  );
}

/** The field or heading marked as the first place of the view shown. */
function focusLanding(root: HTMLElement) {
  return root.querySelector<HTMLElement>('[data-focus-landing]');
}

interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange'> {
  label: string;
  value: string;
  onChange: (value: string) => void;
  /** The most characters the backend keeps: a longer text is refused, never cut. */
  limit?: number;
}

/** A labelled, required text input; with a limit, its counter near the limit and its refusal over it. */
function Field({ label, onChange, limit, ...input }: FieldProps) {
  const problem = limit ? lengthProblem(label, input.value, limit) : '';
  const note =
    problem ||
    (limit && lengthCounter(input.value, limit)
      ? `${label}: ${lengthCounter(input.value, limit)} characters`
      : '');
  const validity = useValidity<HTMLInputElement>(problem);
  const noteId = useId();
  return (
    <>
      <label className="shell-field">
        <span>{label}</span>
        <input
          ref={validity}
          required
          aria-invalid={problem ? true : undefined}
          aria-describedby={note ? noteId : undefined}
          {...input}
          onChange={(e) => onChange(e.target.value)}
        />
      </label>
      {note && (
        <p id={noteId} className="shell-help" aria-live="polite">
          {note}
        </p>
      )}
    </>
  );
}

function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p className="shell-error-line" role="alert">
      {text}
    </p>
  );
}

function StatusBadge({ status }: { status: string | null }) {
  const badge = statusBadge(status);
  return (
    <span className="shell-badge" style={{ color: badge.color, background: badge.background }}>
      {badge.text}
    </span>
  );
}

interface DeviceEntryProps {
  entry: DeviceRecord;
  busy: boolean;
  /** Target of the pending decision when it is for this entry. */
  pending: DeviceDecision | null;
  onChoose: (target: DeviceDecision) => void;
  onCancel: () => void;
  onConfirm: (target: DeviceDecision) => void;
}

function DeviceEntry({ entry, busy, pending, onChoose, onCancel, onConfirm }: DeviceEntryProps) {
  const action = entryAction(entry.status);
  return (
    <li className="shell-device-entry" data-focus-scope={entry.id}>
      <div className="shell-card-heading">
        <h3>{entry.name}</h3>
        <StatusBadge status={entry.status} />
      </div>
      <p className="shell-device-meta">
        {entry.platform} · Requested by {entry.requestedBy ?? ''}
      </p>
      <p className="shell-mono">{entry.fingerprint}</p>
      {pending ? (
        <div className="shell-confirm-block">
          <p>{confirmationText(entry.name, pending)}</p>
          <div className="shell-actions">
            <button
              type="button"
              className={pending === 'revoked' ? 'shell-button shell-danger' : 'shell-button shell-primary'}
              disabled={busy}
              onClick={() => onConfirm(pending)}
            >
              {confirmLabel(pending)}
            </button>
            <button type="button" className="shell-button shell-secondary" disabled={busy} onClick={onCancel}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <div className="shell-actions">
          <button
            type="button"
            className={action.danger ? 'shell-button shell-danger' : 'shell-button'}
            disabled={busy}
            onClick={() => onChoose(action.target)}
          >
            {action.label}
          </button>
        </div>
      )}
    </li>
  );
}
