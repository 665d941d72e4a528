import { describe, expect, it } from 'vitest';
import { lastSignIn, newPasswordProblem, readPeople, roleName, searchPeople, sortPeople } from './users';

describe('new password rules on the page', () => {
  it.each([
    ['eleven char', 'eleven char', 'at least 12 characters'],
    ['twelve chars', 'twelve chars', ''],
    // Characters, not UTF-16 units: eleven emoji are 22 units and still too short.
    ['🚚'.repeat(11), '🚚'.repeat(11), 'at least 12 characters'],
    ['🚚'.repeat(12), '🚚'.repeat(12), ''],
    ['Sam.Switcher@Example.com', 'Sam.Switcher@Example.com', 'e-mail address'],
    ['sam.switcher', 'sam.switcher', 'e-mail address'],
    ['a long new password', 'a long new passw0rd', 'do not match'],
  ])('%j then %j: %j', (password, again, problem) => {
    const found = newPasswordProblem(password, again, ' sam.switcher@example.com ');
    if (problem) expect(found).toContain(problem);
    else expect(found).toBe('');
  });
});

describe('the people list', () => {
  const people = sortPeople(
    readPeople({
      users: [
        {
          uid: 'b',
          name: 'bea Maker',
          email: 'bea@x',
          role: 'maker',
          active: true,
          lastSignInMillis: 1_700_000_000_000,
        },
        { uid: 'a', name: 'Ann Owner', email: 'ann@x', role: 'system_owner', active: true, you: true },
        {
          uid: 'c',
          name: 'Cy Switcher',
          email: 'cy@x',
          role: 'switcher_driver',
          active: false,
          oneTimePassword: true,
        },
        { name: 'no uid: left out' },
        null,
      ],
    }),
  );

  it('reads what listUsers answers and sorts by name without case', () => {
    expect(people.map((p) => p.uid)).toEqual(['a', 'b', 'c']);
    expect(people[0]).toMatchObject({ you: true, lastSignInMillis: null, oneTimePassword: false });
    expect(people[2]).toMatchObject({ active: false, oneTimePassword: true });
    expect(readPeople(null)).toEqual([]);
  });

  it.each([
    ['', ['a', 'b', 'c']],
    ['  ANN ', ['a']],
    ['switcher driver', ['c']],
    ['disabled', ['c']],
    ['@x', ['a', 'b', 'c']],
    ['nobody', []],
  ])('search %j finds %j', (search, uids) => {
    expect(searchPeople(people, search).map((p) => p.uid)).toEqual(uids);
  });

  it('names roles as people read them and tells a first sign-in still to come', () => {
    expect(roleName('switcher_driver')).toBe('Switcher Driver');
    expect(roleName(' Admin ')).toBe('Admin');
    expect(roleName('dispatcher')).toBe('dispatcher');
    expect(lastSignIn(null)).toBe('Never');
    expect(lastSignIn(0, 'en-US')).toMatch(/1970|1969/);
  });
});
