// The system owner's Users tab: every account of the organization with its
// name, e-mail, role, state and last sign-in; a search; adding a user (the
// server makes a one-time password, shown here once with a copy button);
// and per user: change the role, disable or enable, reset the password. The
// list is read when the tab is first shown, after each action and whenever
// the live feed reports a change to the organization's people.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { errorText, logFailure } from '../../shell/errorText';
import { useSession } from '../sessionContext';
import {
  lastSignIn,
  readPeople,
  roleName,
  ROLE_CHOICES,
  searchPeople,
  sortPeople,
  type Person,
} from './users';
import './users.css';

type Tone = 'info' | 'success' | 'error';

interface OneTime {
  name: string;
  email: string;
  password: string;
  /** Why it was made: a new account or a reset. */
  reason: 'added' | 'reset';
}

export const disableConfirmation = (name: string) =>
  `Disable ${name}?\n\nThey are signed out everywhere at once and cannot sign in until the account is enabled again.`;
export const resetConfirmation = (name: string) =>
  `Reset the password of ${name}?\n\nThey are signed out everywhere at once and sign in next with the new one-time password.`;

export function UsersTab({ shown }: { shown: boolean }) {
  const session = useSession();
  const [people, setPeople] = useState<Person[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [message, setMessage] = useState<{ text: string; tone: Tone }>({ text: '', tone: 'info' });
  const [busy, setBusy] = useState(false);
  const [search, setSearch] = useState('');
  const [roles, setRoles] = useState<Record<string, string>>({});
  const [oneTime, setOneTime] = useState<OneTime | null>(null);
  const [form, setForm] = useState({ email: '', name: '', role: 'driver' });
  const reads = useRef(0);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const read = useCallback(async () => {
    const read = ++reads.current;
    setLoading(true);
    try {
      const result = await session.call('listUsers');
      if (mounted.current && read === reads.current) setPeople(sortPeople(readPeople(result)));
    } catch (failure) {
      logFailure('reading the users', failure);
      if (mounted.current) setMessage({ text: errorText(failure, 'Unable to load users.'), tone: 'error' });
    } finally {
      if (mounted.current && read === reads.current) setLoading(false);
    }
  }, [session]);

  useEffect(() => {
    if (shown && people === null) void read();
  }, [shown, people, read]);
  useEffect(() => session.onPeopleChange(() => void (people !== null && read())), [session, people, read]);

  async function act(work: () => Promise<string>, fallback: string) {
    setBusy(true);
    setMessage({ text: '', tone: 'info' });
    try {
      const done = await work();
      if (mounted.current) setMessage({ text: done, tone: 'success' });
    } catch (failure) {
      logFailure('a user change', failure);
      if (mounted.current) setMessage({ text: errorText(failure, fallback), tone: 'error' });
    } finally {
      if (mounted.current) setBusy(false);
      await read();
    }
  }

  function addUser(event: FormEvent) {
    event.preventDefault();
    const { email, name, role } = form;
    void act(async () => {
      const result = (await session.call('addUser', { email, name, role })) as {
        oneTimePassword?: unknown;
      } | null;
      setOneTime({
        name: name.trim(),
        email: email.trim().toLowerCase(),
        password: String(result?.oneTimePassword ?? ''),
        reason: 'added',
      });
      setForm({ email: '', name: '', role });
      return `${name.trim()} was added as ${roleName(role)}.`;
    }, 'Unable to add the user.');
  }

  function changeRole(person: Person, role: string) {
    void act(async () => {
      await session.call('changeUserRole', { userId: person.uid, role });
      setRoles(({ [person.uid]: _done, ...rest }) => rest);
      return `${person.name} is now ${roleName(role)}.`;
    }, 'Unable to change the role.');
  }

  function setActive(person: Person, active: boolean) {
    if (!active && !window.confirm(disableConfirmation(person.name))) return;
    void act(
      async () => {
        await session.call(active ? 'enableUser' : 'disableUser', { userId: person.uid });
        return active
          ? `${person.name} was enabled.`
          : `${person.name} was disabled and signed out everywhere.`;
      },
      active ? 'Unable to enable the user.' : 'Unable to disable the user.',
    );
  }

  function resetPassword(person: Person) {
    if (!window.confirm(resetConfirmation(person.name))) return;
    void act(async () => {
      const result = (await session.call('resetUserPassword', { userId: person.uid })) as {
        oneTimePassword?: unknown;
      } | null;
      setOneTime({
        name: person.name,
        email: person.email,
        password: String(result?.oneTimePassword ?? ''),
        reason: 'reset',
      });
      return `The password of ${person.name} was reset.`;
    }, 'Unable to reset the password.');
  }

  const listed = useMemo(() => searchPeople(people ?? [], search), [people, search]);

  return (
    <section className="dash-panel">
      <div className="section-heading section-heading--actions">
        <div>
          <h2>Users</h2>
          <p>Everyone who signs in to this organization, and what they may do.</p>
        </div>
        <button
          type="button"
          className="button button--ghost"
          disabled={loading || busy}
          onClick={() => void read()}
        >
          Refresh
        </button>
      </div>

      <details className="add-user">
        <summary>Add user</summary>
        <form className="form-row" onSubmit={addUser}>
          <label className="field field--wide">
            <span className="field-label">E-mail</span>
            <input
              type="email"
              required
              maxLength={254}
              value={form.email}
              disabled={busy}
              onChange={(e) => setForm({ ...form, email: e.target.value })}
            />
          </label>
          <label className="field field--wide">
            <span className="field-label">Name</span>
            <input
              required
              maxLength={100}
              value={form.name}
              disabled={busy}
              onChange={(e) => setForm({ ...form, name: e.target.value })}
            />
          </label>
          <label className="field">
            <span className="field-label">Role</span>
            <select
              aria-label="Role"
              value={form.role}
              disabled={busy}
              onChange={(e) => setForm({ ...form, role: e.target.value })}
            >
              {ROLE_CHOICES.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {choice.label}
                </option>
              ))}
            </select>
          </label>
          <button type="submit" className="button" disabled={busy}>
            {busy ? 'Working...' : 'Add User'}
          </button>
        </form>
        <p className="muted-line">
          Trellik makes a one-time password for the new user; they choose their own at their first sign-in.
        </p>
      </details>

      {oneTime && <OneTimePasswordPanel oneTime={oneTime} onDone={() => setOneTime(null)} />}

      <input
        className="search-field"
        type="search"
        aria-label="Search users"
        placeholder="Name, e-mail or role..."
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {message.text && (
        <p
          className={`status-line status-line--${message.tone}`}
          role={message.tone === 'error' ? 'alert' : 'status'}
        >
          {message.text}
        </p>
      )}
      {people === null ? (
        <p className="empty-state">{loading ? 'Loading users...' : ''}</p>
      ) : listed.length === 0 ? (
        <p className="empty-state">{search.trim() ? 'No users match the search.' : 'No users yet.'}</p>
      ) : (
        <table className="data-table users-table">
          <thead>
            <tr>
              <th>Name</th>
              <th>E-mail</th>
              <th>Role</th>
              <th>Status</th>
              <th>Last sign-in</th>
              <th className="actions-cell">Actions</th>
            </tr>
          </thead>
          <tbody>
            {listed.map((person) => {
              const chosen = roles[person.uid] ?? person.role;
              return (
                <tr key={person.uid}>
                  <td className="break-anywhere">
                    <strong>{person.name}</strong>
                    {person.you && <span className="users-you"> (you)</span>}
                  </td>
                  <td className="break-anywhere">{person.email}</td>
                  <td>
                    <span className="role-badge">{roleName(person.role)}</span>
                  </td>
                  <td>
                    <span className={`status-pill status-pill--${person.active ? 'active' : 'disabled'}`}>
                      {person.active ? 'Active' : 'Disabled'}
                    </span>
                    {person.oneTimePassword && <div className="muted-line">One-time password</div>}
                  </td>
                  <td>{lastSignIn(person.lastSignInMillis)}</td>
                  <td className="actions-cell">
                    <div className="users-actions">
                      <select
                        aria-label={`Role of ${person.name}`}
                        value={chosen}
                        disabled={busy}
                        onChange={(e) => setRoles({ ...roles, [person.uid]: e.target.value })}
                      >
                        {ROLE_CHOICES.map((choice) => (
                          <option key={choice.value} value={choice.value}>
                            {choice.label}
                          </option>
                        ))}
                      </select>
                      <button
                        type="button"
                        className="button button--ghost"
                        disabled={busy || chosen === person.role}
                        onClick={() => changeRole(person, chosen)}
                      >
                        Change Role
                      </button>
                      {!person.you && (
                        <>
                          <button
                            type="button"
                            className={person.active ? 'button button--danger' : 'button'}
                            disabled={busy}
                            onClick={() => setActive(person, !person.active)}
                          >
                            {person.active ? 'Disable' : 'Enable'}
                          </button>
                          <button
                            type="button"
                            className="button button--ghost"
                            disabled={busy}
                            onClick={() => resetPassword(person)}
                          >
                            Reset Password
                          </button>
                        </>
                      )}
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

/** The one-time password, shown this once, with a copy button. */
function OneTimePasswordPanel({ oneTime, onDone }: { oneTime: OneTime; onDone: () => void }) {
  const [copied, setCopied] = useState<'' | 'copied' | 'failed'>('');
  async function copy() {
    try {
      await navigator.clipboard.writeText(oneTime.password);
      setCopied('copied');
    } catch (failure) {
      logFailure('copying the one-time password', failure);
      setCopied('failed');
    }
  }
  return (
    <div className="one-time-password" role="region" aria-label="One-time password">
      <p>
        <strong>One-time password for {oneTime.name}</strong> ({oneTime.email})
      </p>
      <div className="one-time-password-value">
        <code>{oneTime.password}</code>
        <button type="button" className="button" onClick={() => void copy()}>
          {copied === 'copied' ? 'Copied' : 'Copy'}
        </button>
        <button type="button" className="button button--ghost" onClick={onDone}>
          Done
        </button>
      </div>
      <p>
        It is shown only now. Give it to {oneTime.name} in person; at their{' '}
        {oneTime.reason === 'added' ? 'first' : 'next'} sign-in they choose their own password.
      </p>
      {copied === 'failed' && (
        <p role="alert">Copying did not work here; select the password and copy it by hand.</p>
      )}
    </div>
  );
}
