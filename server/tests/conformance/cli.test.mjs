// The command line as scripts drive it: the demo organization (seeded once,
// its accounts usable with the printed passwords, its system owner's first
// device approved at once), and one-line errors with a non-zero exit.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { signInWithEmailAndPassword } from 'firebase/auth';
import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import {
  client,
  databaseArgs,
  deviceId,
  deviceKey,
  openSession,
  serverBin,
  startServer,
} from './harness.mjs';

// Commands on a data folder run on that folder's database (SQLite, or its own PostgreSQL schema).
const run = (args, input = '') => {
  const data = args.indexOf('--data');
  const database = data >= 0 ? databaseArgs(args[data + 1]) : [];
  return spawnSync(serverBin, [...args, ...database], { input, encoding: 'utf8' });
};

describe('command line', () => {
  let dataDir;
  before(() => {
    dataDir = mkdtempSync(join(tmpdir(), 'trellik-cli-test-'));
  });
  after(() => rmSync(dataDir, { recursive: true, force: true }));

  test('demo seeds once and its system owner enters with the first device at once', async () => {
    const first = run(['demo', '--data', dataDir]);
    assert.equal(first.status, 0, first.stderr);
    const org = /Demo organization created: (\w+)/.exec(first.stdout)[1];
    const accounts = Object.fromEntries(
      [...first.stdout.matchAll(/^ {2}(\w+)\s+(\S+@\S+)\s+(\S+)$/gm)].map(([, role, email, password]) => [
        role,
        { email, password },
      ]),
    );
    assert.deepEqual(Object.keys(accounts).sort(), [
      'admin',
      'driver',
      'maker',
      'switcher_driver',
      'system_owner',
    ]);
    assert.equal(statSync(join(dataDir, 'signing-key.pem')).mode & 0o777, 0o600);

    const second = run(['demo', '--data', dataDir]);
    assert.equal(second.status, 0);
    assert.match(second.stdout, new RegExp(`already exists \\(id ${org}\\); nothing was changed`));

    const server = await startServer(dataDir);
    const owner = client(server);
    const other = client(server);
    try {
      await signInWithEmailAndPassword(
        owner.auth,
        accounts.system_owner.email,
        accounts.system_owner.password,
      );
      const key = deviceKey();
      await owner.call('requestDeviceEnrollment', {
        name: 'Office PC',
        platform: 'windows',
        publicKey: key.pem,
      });
      const id = deviceId(org, key.pem);
      assert.equal((await owner.call('getDeviceEnrollment', { deviceId: id })).status, 'approved');
      await openSession(owner, id, key);
      const yards = await getDocs(query(collection(owner.db, 'yards'), where('organizationId', '==', org)));
      assert.equal(yards.size, 2);
      assert.equal(yards.docs.filter((d) => d.data().isPrimary === true).length, 1);
      const trailers = await getDocs(
        query(collection(owner.db, 'trailers'), where('organizationId', '==', org)),
      );
      assert.ok(
        trailers.docs.some((d) => d.data().positionId) && trailers.docs.some((d) => !d.data().positionId),
      );
      for (const name of ['customers', 'trailerAssignments', 'auditLogs', 'yardPositions']) {
        const snap = await getDocs(query(collection(owner.db, name), where('organizationId', '==', org)));
        assert.ok(snap.size > 0, name);
      }

      // Only the first device is let in: the next one waits for a decision.
      await signInWithEmailAndPassword(
        other.auth,
        accounts.system_owner.email,
        accounts.system_owner.password,
      );
      const secondKey = deviceKey();
      await other.call('requestDeviceEnrollment', {
        name: 'Laptop',
        platform: 'windows',
        publicKey: secondKey.pem,
      });
      assert.equal(
        (await other.call('getDeviceEnrollment', { deviceId: deviceId(org, secondKey.pem) })).status,
        'pending',
      );
      const listed = run(['device', 'list', '--data', dataDir, '--org', org]);
      assert.match(listed.stdout, /approved\s+windows\s+Office PC/);
      assert.match(listed.stdout, /pending\s+windows\s+Laptop/);
    } finally {
      await owner.close();
      await other.close();
      await server.stop();
    }
  });

  test('errors are one line and a non-zero exit', () => {
    const org = run(['org', 'create', '--data', dataDir, '--name', 'Errors Inc']).stdout.trim();
    assert.match(org, /^[A-Za-z0-9]{20}$/);
    const add = (args, input) => run(['user', 'add', '--data', dataDir, ...args], input);
    const base = ['--org', org, '--email', 'e@x.example', '--name', 'E'];
    const ok = add([...base, '--role', 'maker'], 'long enough to pass\n');
    assert.equal(ok.status, 0, ok.stderr);
    assert.match(ok.stdout.trim(), /^[A-Za-z0-9]{28}$/);
    const cases = [
      [add([...base, '--role', 'maker'], 'long enough to pass\n'), /already exists/],
      [
        add(
          ['--org', org, '--email', 'f@x.example', '--name', 'F', '--role', 'boss'],
          'long enough to pass\n',
        ),
        /unknown role boss/,
      ],
      [
        add(['--org', org, '--email', 'g@x.example', '--name', 'G', '--role', 'admin'], 'short\n'),
        /at least 12 characters/,
      ],
      [
        add(['--org', org, '--email', 'g@x.example', '--name', 'G', '--role', 'admin'], 'password1234\n'),
        /most common passwords/,
      ],
      [
        add(
          ['--org', org, '--email', 'gwen.g@x.example', '--name', 'G', '--role', 'admin'],
          'Gwen.G@X.example\n',
        ),
        /e-mail address/,
      ],
      [
        add(
          ['--org', org, '--email', 'not-an-address', '--name', 'G', '--role', 'admin'],
          'long enough to pass\n',
        ),
        /not a valid e-mail/,
      ],
      [
        run(['user', 'role', '--data', dataDir, '--email', 'nobody@x.example', '--role', 'admin']),
        /no user with e-mail/,
      ],
      [run(['user', 'disable', '--data', dataDir, '--email', 'nobody@x.example']), /no user with e-mail/],
      [
        add(['--org', org, '--email', 'h@x.example', '--name', 'H', '--role', 'admin'], ''),
        /no password on standard input/,
      ],
      [
        add(
          ['--org', 'NoSuchOrg', '--email', 'i@x.example', '--name', 'I', '--role', 'admin'],
          'long enough to pass\n',
        ),
        /no organization with id NoSuchOrg/,
      ],
      [
        add(['--email', 'j@x.example', '--name', 'J', '--role', 'admin'], 'long enough to pass\n'),
        /missing --org/,
      ],
      [
        run(['device', 'approve', '--data', dataDir, '--org', org, '--fingerprint', 'ABCD']),
        /not a key fingerprint/,
      ],
      [
        run(['device', 'revoke', '--data', dataDir, '--org', org, '--fingerprint', 'a'.repeat(64)]),
        /no device with this fingerprint/,
      ],
      [run(['serve', '--listen', 'nowhere']), /--listen must be HOST:PORT/],
      [run(['frobnicate']), /unknown command: frobnicate/],
      [
        run(['org', 'currency', '--data', dataDir, '--org', org, '--currency', 'eur']),
        /ISO 4217 code of three capital letters/,
      ],
      [
        run(['org', 'currency', '--data', dataDir, '--org', 'NoSuchOrg', '--currency', 'EUR']),
        /no organization with id NoSuchOrg/,
      ],
    ];
    assert.equal(run(['org', 'currency', '--data', dataDir, '--org', org, '--currency', 'EUR']).status, 0);
    for (const [result, message] of cases) {
      assert.notEqual(result.status, 0, message.source);
      assert.match(result.stderr, message);
      assert.equal(result.stderr.trim().split('\n').length, 1, message.source);
    }
    // The people commands, under the same rules as the Users tab.
    const owner = add(
      ['--org', org, '--email', 'o@x.example', '--name', 'O', '--role', 'system_owner'],
      'long enough to pass\n',
    );
    assert.equal(owner.status, 0, owner.stderr);
    const last = run(['user', 'role', '--data', dataDir, '--email', 'O@x.example', '--role', 'admin']);
    assert.notEqual(last.status, 0);
    assert.match(last.stderr, /last active System Owner/);
    const role = run(['user', 'role', '--data', dataDir, '--email', 'e@x.example', '--role', 'driver']);
    assert.equal(role.status, 0, role.stderr);
    assert.equal(run(['user', 'disable', '--data', dataDir, '--email', 'e@x.example']).status, 0);
    assert.match(
      run(['user', 'disable', '--data', dataDir, '--email', 'e@x.example']).stderr,
      /already disabled/,
    );
    assert.equal(run(['user', 'enable', '--data', dataDir, '--email', 'e@x.example']).status, 0);
    const reset = run(['user', 'reset-password', '--data', dataDir, '--email', 'e@x.example']);
    assert.equal(reset.status, 0, reset.stderr);
    assert.match(reset.stdout, /One-time password \(shown only now\): [a-z2-9]{4}(-[a-z2-9]{4}){3}\n/);
    const list = run(['user', 'list', '--data', dataDir, '--org', org]).stdout;
    assert.match(list, /e@x\.example +driver +active +never +E +\(one-time password\)/);
    assert.match(list, /o@x\.example +system_owner +active/);
    const help = run(['--help']);
    assert.equal(help.status, 0);
    for (const word of [
      'serve',
      'org create',
      'org currency',
      'user add',
      'user list',
      'user role',
      'user disable',
      'user enable',
      'user reset-password',
      'device list',
      'device approve',
      'device revoke',
      'demo',
    ]) {
      assert.ok(help.stdout.includes(word), word);
    }
  });
});
