// The live change feed over real connections: a raw fetch stream of NDJSON
// lines from GET /live/v1/changes against a running trellik-server. Refusals
// before any stream; one organization's changes reach its subscribers within
// a second and never another organization's; a revoked device's stream ends;
// a client that drops its connection at random and resumes from the last
// sequence number it saw misses nothing; a stop ends streams with a last line.
// On PostgreSQL, a write on one instance reaches the other instance's stream.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { signInWithEmailAndPassword } from 'firebase/auth';

import {
  PASSWORD,
  client,
  enterWithDevice,
  postgresState,
  seedFixture,
  startServer,
} from './harness.mjs';

const FEED = '/live/v1/changes';

/**
 * Opens the feed; `next(ms)` resolves to the next parsed line, or null once
 * the stream has ended (or after `ms` without a line); `close()` drops the
 * connection.
 */
async function openFeed(server, token, after) {
  const controller = new AbortController();
  const query = after === undefined ? '' : `?after=${after}`;
  const headers = token ? { authorization: `Bearer ${token}` } : {};
  const response = await fetch(`${server.url}${FEED}${query}`, { headers, signal: controller.signal });
  if (response.status !== 200) return { status: response.status, response, body: await response.json() };
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  let ended = false;
  const lines = [];
  let pending = null;
  const pump = async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffered += decoder.decode(value, { stream: true });
        let nl;
        while ((nl = buffered.indexOf('\n')) >= 0) {
          lines.push(JSON.parse(buffered.slice(0, nl)));
          buffered = buffered.slice(nl + 1);
        }
        pending?.();
      }
    } catch {
      // aborted by close()
    }
    ended = true;
    pending?.();
  };
  pump();
  return {
    status: 200,
    response,
    async next(ms = 3000) {
      const deadline = Date.now() + ms;
      while (lines.length === 0 && !ended && Date.now() < deadline) {
        await new Promise((r) => {
          pending = r;
          setTimeout(r, Math.max(0, deadline - Date.now()));
        });
        pending = null;
      }
      return lines.shift() ?? null;
    },
    get ended() {
      return ended && lines.length === 0;
    },
    close() {
      controller.abort();
    },
  };
}

const token = (c) => c.auth.currentUser.getIdToken();

describe('live change feed', () => {
  let fixture;
  let server;
  let ownerA;
  let adminA;
  let ownerB;

  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir, ['--allow-origin', 'http://127.0.0.1:5173']);
    ownerA = await enterWithDevice(server, fixture, fixture.users.system_owner);
    adminA = await enterWithDevice(server, fixture, fixture.users.admin);
    ownerB = await enterWithDevice(server, fixture, fixture.users.ownerB);
  });
  after(async () => {
    await Promise.all([ownerA?.close(), adminA?.close(), ownerB?.close()]);
    await server?.stop();
    fixture?.cleanup();
  });

  test('refuses requests it cannot serve, in the SDK error shape, before any stream', async () => {
    const passwordOnly = client(server);
    await signInWithEmailAndPassword(passwordOnly.auth, fixture.users.maker.email, PASSWORD);
    const hello = await openFeed(server, await token(ownerA));
    const { seq: head } = await hello.next();
    hello.close();
    const cases = [
      ['no token', undefined, undefined, 401, 'UNAUTHENTICATED'],
      ['a garbage token', 'garbage', undefined, 401, 'UNAUTHENTICATED'],
      ['no device session', await token(passwordOnly), undefined, 403, 'PERMISSION_DENIED'],
      ['after not a number', await token(ownerA), 'abc', 400, 'INVALID_ARGUMENT'],
      ['after ahead of the head', await token(ownerA), head + 1, 400, 'INVALID_ARGUMENT'],
    ];
    for (const [what, t, afterSeq, status, code] of cases) {
      const feed = await openFeed(server, t, afterSeq);
      assert.equal(feed.status, status, what);
      assert.equal(feed.body.error.status, code, what);
      assert.equal(typeof feed.body.error.message, 'string', what);
    }
    await passwordOnly.close();

    // The page's origin may send the token: the preflight allows it.
    const preflight = await fetch(`${server.url}${FEED}`, {
      method: 'OPTIONS',
      headers: {
        origin: 'trellik://app',
        'access-control-request-method': 'GET',
        'access-control-request-headers': 'authorization',
      },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get('access-control-allow-origin'), 'trellik://app');
    assert.match(preflight.headers.get('access-control-allow-headers'), /authorization/i);
    assert.match(preflight.headers.get('access-control-allow-methods'), /GET/);
  });

  test("an organization's subscribers hear its changes within a second, another organization's never", async () => {
    const a1 = await openFeed(server, await token(ownerA));
    const a2 = await openFeed(server, await token(adminA));
    const b = await openFeed(server, await token(ownerB));
    assert.equal(a1.response.headers.get('content-type'), 'application/x-ndjson; charset=utf-8');
    assert.equal(a1.response.headers.get('cache-control'), 'no-store');
    const helloA = await a1.next();
    assert.equal(helloA.type, 'hello');
    assert.equal((await a2.next()).type, 'hello');
    assert.equal((await b.next()).type, 'hello');

    const started = Date.now();
    const { customerId } = await ownerA.call('createCustomer', { name: 'Live Harbor' });
    for (const feed of [a1, a2]) {
      const line = await feed.next(1000);
      assert.equal(line?.type, 'change');
      assert.equal(line.seq, helloA.seq + 1);
      const customers = line.changes.find((c) => c.collection === 'customers');
      assert.deepEqual(customers.ids, [customerId]);
      assert.ok(line.changes.some((c) => c.collection === 'auditLogs'));
      assert.ok(!JSON.stringify(line).includes('Live Harbor'), 'no record content');
    }
    assert.ok(Date.now() - started < 1500);
    assert.equal(await b.next(500), null, 'organization B hears nothing');
    for (const feed of [a1, a2, b]) feed.close();
  });

  test("a revoked device's stream ends with a last line", async () => {
    const victim = await enterWithDevice(server, fixture, fixture.users.maker);
    const feed = await openFeed(server, await token(victim));
    assert.equal((await feed.next()).type, 'hello');
    await ownerA.call('decideDeviceEnrollment', { deviceId: victim.deviceId, status: 'revoked' });
    let line;
    do line = await feed.next(2000);
    while (line?.type === 'change');
    assert.deepEqual(line, { type: 'end', reason: 'revoked' });
    assert.equal(await feed.next(1000), null);
    assert.ok(feed.ended, 'the stream is closed');
    // And it cannot come back.
    const again = await openFeed(server, await token(victim));
    assert.equal(again.status, 403);
    await victim.close();
  });

  test('resuming after many random drops misses nothing', async () => {
    const first = await openFeed(server, await token(adminA));
    const { seq: start } = await first.next();
    first.close();
    const writes = 40;
    let writing = true;
    const writer = (async () => {
      for (let i = 0; i < writes; i++) await ownerA.call('createCustomer', { name: `Resume ${i}` });
      writing = false;
    })();
    const seen = [];
    let last = start;
    let drops = 0;
    while (writing || seen.length === 0 || seen.at(-1) < start + writes) {
      const feed = await openFeed(server, await token(adminA), last);
      const hello = await feed.next();
      assert.equal(hello.type, 'hello');
      const take = 1 + Math.floor(Math.random() * 4);
      for (let i = 0; i < take; i++) {
        const line = await feed.next(Math.random() < 0.3 ? 50 : 1000);
        if (!line) break;
        assert.notEqual(line.type, 'reset');
        if (line.type !== 'change') continue;
        seen.push(line.seq);
        last = line.seq;
      }
      feed.close();
      drops++;
      if (!writing && last >= start + writes) break;
    }
    await writer;
    assert.ok(drops > 5, `only ${drops} drops`);
    assert.deepEqual(
      seen,
      Array.from({ length: seen.length }, (_, i) => start + 1 + i),
      'every sequence number once, in order',
    );
    assert.equal(seen.at(-1), start + writes);
  });

  test('a stop ends every stream with a last line', async () => {
    const own = seedFixture();
    const other = await startServer(own.dataDir);
    try {
      const owner = await enterWithDevice(other, own, own.users.system_owner);
      const feed = await openFeed(other, await token(owner));
      assert.equal((await feed.next()).type, 'hello');
      const stopped = other.stop();
      assert.deepEqual(await feed.next(5000), { type: 'end', reason: 'shutdown' });
      assert.equal((await stopped).code, 0);
      await owner.close();
    } finally {
      await other.stop();
      own.cleanup();
    }
  });
});

describe('two instances on one database', { skip: !postgresState && 'runs on PostgreSQL only' }, () => {
  test("a write on one instance reaches the other instance's stream", async () => {
    const fixture = seedFixture();
    const [one, two] = await Promise.all([startServer(fixture.dataDir), startServer(fixture.dataDir)]);
    try {
      const writer = await enterWithDevice(one, fixture, fixture.users.system_owner);
      const listener = await enterWithDevice(two, fixture, fixture.users.admin);
      const feed = await openFeed(two, await token(listener));
      const hello = await feed.next();
      const started = Date.now();
      const { customerId } = await writer.call('createCustomer', { name: 'Across Instances' });
      const line = await feed.next(2000);
      assert.equal(line?.seq, hello.seq + 1);
      assert.deepEqual(line.changes.find((c) => c.collection === 'customers').ids, [customerId]);
      assert.ok(Date.now() - started < 1000, 'within a second');
      feed.close();
      await Promise.all([writer.close(), listener.close()]);
    } finally {
      await Promise.all([one.stop(), two.stop()]);
      fixture.cleanup();
    }
  });
});
