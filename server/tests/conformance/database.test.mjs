// The --database setting at start: a malformed URL, a database that cannot be
// reached and (on PostgreSQL) a database of a newer schema version each stop
// the server and the commands with one clear line and exit status 1, before
// anything listens.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { admin, databaseArgs, postgresState, psql, serverBin } from './harness.mjs';

describe('--database at start', () => {
  let dataDir;
  before(() => {
    dataDir = mkdtempSync(join(tmpdir(), 'trellik-database-test-'));
  });
  after(() => rmSync(dataDir, { recursive: true, force: true }));

  const serve = (database) =>
    spawnSync(serverBin, ['serve', '--listen', '127.0.0.1:0', '--data', dataDir, '--database', database], {
      encoding: 'utf8',
      timeout: 30000,
    });

  test('a malformed or unreachable database is refused with a clear message', () => {
    const cases = [
      ['mysql://trellik@127.0.0.1/trellik', /--database must be a postgresql:\/\/ URL/],
      ['postgresql://trellik:secret@[::1/trellik', /the database URL is not valid: end of string reached/],
      [
        'postgresql://trellik@127.0.0.1:notaport/trellik',
        /invalid integer value "notaport" for connection option "port"/,
      ],
      [
        'postgresql://trellik@127.0.0.1:1/trellik',
        /cannot reach the database: connection to server at "127\.0\.0\.1", port 1 failed/,
      ],
    ];
    for (const [url, message] of cases) {
      const r = serve(url);
      assert.equal(r.status, 1, `${url}: ${r.stderr}`);
      assert.match(r.stderr, message);
      assert.equal(r.stderr.trim().split('\n').length, 1, 'one line');
      assert.doesNotMatch(r.stderr, /secret/);
      assert.equal(r.stdout, '');
      const org = spawnSync(
        serverBin,
        ['org', 'create', '--data', dataDir, '--database', url, '--name', 'X'],
        {
          encoding: 'utf8',
        },
      );
      assert.equal(org.status, 1);
      assert.match(org.stderr, message);
    }
  });

  test(
    'a database of a newer schema version is refused',
    { skip: !postgresState && 'PostgreSQL only' },
    () => {
      admin(dataDir, ['org', 'create', '--name', 'Created the schema']);
      const [, url] = databaseArgs(dataDir);
      const known = Number(/^\s*(\d+)\s*$/m.exec(psql('SELECT version FROM schema_version', url))[1]);
      psql('UPDATE schema_version SET version = version + 1', url);
      const r = serve(url);
      assert.equal(r.status, 1, r.stderr);
      assert.match(
        r.stderr,
        new RegExp(
          `the database has schema version ${known + 1}, newer than this server knows \\(${known}\\)`,
        ),
      );
      assert.equal(r.stdout, '');
    },
  );
});
