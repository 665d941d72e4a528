// HTTPS: the real SDK in Node against a server started with --tls-cert and
// --tls-key, trusting a test CA made here: sign-in, the device session (custom
// token included), a document read and callables all travel over TLS. A client that does not trust the server's
// certificate refuses it; certificate files that are wrong or expired stop
// the server at start with a clear message.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';

import {
  PASSWORD,
  admin,
  databaseArgs,
  fingerprint,
  seedFixture,
  serverBin,
  startServer,
} from './harness.mjs';
import { makeCertificates } from './certificates.mjs';

describe('HTTPS', () => {
  let dir;
  let fixture;
  let good;
  let stranger;
  let server;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'trellik-tls-test-'));
    good = makeCertificates(dir, 'good');
    stranger = makeCertificates(dir, 'stranger');
    fixture = seedFixture();
    server = await startServer(fixture.dataDir, ['--tls-cert', good.cert, '--tls-key', good.key]);
  });
  after(async () => {
    await server?.stop();
    fixture?.cleanup();
    rmSync(dir, { recursive: true, force: true });
  });

  // Runs the SDK client; approves its device on the command line when it asks.
  const runClient = async (ca) => {
    const user = fixture.users.maker;
    const script = join(dirname(fileURLToPath(import.meta.url)), 'tls-client.mjs');
    const child = spawn(process.execPath, [script, server.url, user.email, PASSWORD, user.uid, user.org], {
      env: { ...process.env, NODE_EXTRA_CA_CERTS: ca },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const lines = createInterface({ input: child.stdout });
    let last;
    for await (const line of lines) {
      last = JSON.parse(line);
      if (last.step === 'requested') {
        admin(fixture.dataDir, [
          'device',
          'approve',
          '--org',
          user.org,
          '--fingerprint',
          fingerprint(last.deviceId),
        ]);
        child.stdin.write('approved\n');
      }
    }
    return last;
  };

  test('sign-in, device session, a document read and callables through the SDK over TLS', async () => {
    const result = await runClient(good.ca);
    assert.deepEqual(result, {
      ok: true,
      uid: fixture.users.maker.uid,
      profile: true,
      status: 'object',
      live: ['hello', 'change', true],
    });
    assert.match(server.url, /^https:/);
  });

  test('a client that does not trust the certificate refuses the server', async () => {
    const result = await runClient(stranger.ca);
    assert.equal(result.ok, false);
    assert.match(result.code + result.message, /network-request-failed|fetch failed|certificate/i);
  });

  test('wrong or expired certificate files stop the server at start with a clear message', () => {
    const expired = makeCertificates(dir, 'expired', { expired: true });
    const cases = [
      [
        ['--tls-cert', join(dir, 'missing.crt'), '--tls-key', good.key],
        /TLS certificate file .*missing\.crt does not exist/,
      ],
      [['--tls-cert', good.key, '--tls-key', good.key], /cannot use the TLS certificate/],
      [['--tls-cert', good.cert, '--tls-key', stranger.key], /does not belong to the certificate/],
      [['--tls-cert', expired.cert, '--tls-key', expired.key], /has expired/],
      [['--tls-cert', good.cert], /--tls-cert and --tls-key go together/],
    ];
    for (const [args, message] of cases) {
      const r = spawnSync(
        serverBin,
        [
          'serve',
          '--listen',
          '127.0.0.1:0',
          '--data',
          fixture.dataDir,
          ...databaseArgs(fixture.dataDir),
          ...args,
        ],
        { encoding: 'utf8', timeout: 20000 },
      );
      assert.equal(r.status, 1, `${args.join(' ')}: ${r.stderr}`);
      assert.match(r.stderr, message);
      assert.doesNotMatch(r.stdout, /listening/);
    }
  });
});
