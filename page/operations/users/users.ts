// The Users tab's logic and the password rules as the page checks them:
// the people list as `listUsers` answers it, its search and order, the role
// names people read, and the new-password checks the forms run before they
// send anything. The server checks the same rules again, and the list of the
// most common passwords only there.

import { ROLES } from '../roles';

export interface Person {
  uid: string;
  name: string;
  email: string;
  /** As stored. */
  role: string;
  active: boolean;
  /** Milliseconds since the epoch; null before the first sign-in. */
  lastSignInMillis: number | null;
  /** The account still has a one-time password (not yet replaced by its own). */
  oneTimePassword: boolean;
  /** The signed-in system owner's own account. */
  you: boolean;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The people of a `listUsers` answer; anything unreadable is left out. */
export function readPeople(result: unknown): Person[] {
  const list = (result as { users?: unknown } | null)?.users;
  if (!Array.isArray(list)) return [];
  return list
    .filter(
      (entry): entry is Record<string, unknown> =>
        entry !== null && typeof entry === 'object' && typeof entry.uid === 'string',
    )
    .map((entry) => ({
      uid: entry.uid as string,
      name: text(entry.name),
      email: text(entry.email),
      role: text(entry.role),
      active: entry.active === true,
      lastSignInMillis: typeof entry.lastSignInMillis === 'number' ? entry.lastSignInMillis : null,
      oneTimePassword: entry.oneTimePassword === true,
      you: entry.you === true,
    }));
}

/** By name, then e-mail, without regard to case or accents. */
export function sortPeople(people: readonly Person[]): Person[] {
  return [...people].sort(
    (a, b) =>
      a.name.localeCompare(b.name, undefined, { sensitivity: 'base' }) || a.email.localeCompare(b.email),
  );
}

/** Those whose name, e-mail or role holds the search text (trimmed, any case). */
export function searchPeople(people: readonly Person[], search: string): Person[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...people];
  return people.filter((person) =>
    [person.name, person.email, person.role, roleName(person.role), person.active ? 'active' : 'disabled']
      .join(' ')
      .toLowerCase()
      .includes(query),
  );
}

const ROLE_NAMES: Record<string, string> = {
  system_owner: 'System Owner',
  admin: 'Admin',
  maker: 'Maker',
  switcher_driver: 'Switcher Driver',
  driver: 'Driver',
};

/** "Switcher Driver" for `switcher_driver`; an unknown role as stored. */
export function roleName(role: string): string {
  return ROLE_NAMES[role.trim().toLowerCase()] ?? role;
}

export const ROLE_CHOICES: ReadonlyArray<{ value: string; label: string }> = ROLES.map((role) => ({
  value: role,
  label: ROLE_NAMES[role],
}));

/** "Never" before the first sign-in, else the local date and time. */
export function lastSignIn(millis: number | null, locale?: string): string {
  if (millis === null) return 'Never';
  return new Date(millis).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
}

export const MIN_PASSWORD_LENGTH = 12;

/**
 * What keeps a new password from being sent: too short (counted in
 * characters, not UTF-16 units), the e-mail address or its name part, the
 * two entries differing. Empty when it may go to the server.
 */
export function newPasswordProblem(password: string, again: string, email: string): string {
  if ([...password].length < MIN_PASSWORD_LENGTH)
    return `The new password must have at least ${MIN_PASSWORD_LENGTH} characters.`;
  const folded = password.toLowerCase();
  const address = email.trim().toLowerCase();
  if (address && (folded === address || folded === address.split('@')[0]))
    return 'The new password must not be your e-mail address.';
  if (password !== again) return 'The two new passwords do not match.';
  return '';
}
