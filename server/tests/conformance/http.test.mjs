// The HTTP surface below the SDK: CORS, malformed and oversized bodies,
// forged tokens, raw requests that try to break the framing, slow and
// surplus connections, and a clean stop on SIGTERM.
// Each bad request leaves the server up and answering.
import assert from 'node:assert/strict';
import { generateKeyPairSync, sign } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';

import { PASSWORD, PROJECT, seedFixture, serverBin, startServer } from './harness.mjs';

const APP = 'trellik://app';

async function signIn(server, email) {
  const r = await fetch(`${server.url}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, returnSecureToken: true }),
  });
  assert.equal(r.status, 200);
  return r.json();
}

function callable(server, name, body, headers = {}) {
  return fetch(`${server.url}/${PROJECT}/us-central1/${name}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body,
  });
}

const b64url = (s) => Buffer.from(s).toString('base64url');

/**
 * Sends `parts` (written in order as the socket drains) on one raw
 * connection and reads answers until `count` are whole or the server
 * closes. Each answer: { status, headers, body }, the body read by
 * Content-Length (none where `heads[i]` marks an answer to HEAD). Write
 * errors after the server has answered and closed are expected. After an
 * answer that says "Connection: close", the server's end of the connection
 * is awaited too, so the next exchange never races the server's own
 * accounting of this one.
 */
function rawExchange(port, parts, { count = 1, heads = [], localAddress } = {}) {
  return new Promise((resolve) => {
    const socket = connect({ port, host: '127.0.0.1', localAddress });
    let data = Buffer.alloc(0);
    const answers = [];
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      socket.destroy();
      resolve({ answers });
    };
    let ended = false;
    const complete = () => {
      if (answers.length < count) return;
      if (ended || answers.at(-1).headers.connection !== 'close') finish();
    };
    const parse = () => {
      while (answers.length < count) {
        const end = data.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = data.subarray(0, end).toString('latin1').split('\r\n');
        const headers = {};
        for (const line of head.slice(1)) {
          const colon = line.indexOf(':');
          headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
        }
        const length = heads[answers.length] ? 0 : Number(headers['content-length'] ?? 0);
        if (data.length < end + 4 + length) return;
        answers.push({
          status: Number(head[0].split(' ')[1]),
          headers,
          body: data.subarray(end + 4, end + 4 + length).toString(),
        });
        data = data.subarray(end + 4 + length);
      }
      complete();
    };
    socket.on('data', (d) => {
      data = Buffer.concat([data, d]);
      parse();
    });
    socket.on('end', () => {
      ended = true;
      complete();
    });
    socket.on('error', () => {});
    socket.on('close', finish);
    setTimeout(finish, 5000);
    socket.on('connect', async () => {
      for (const part of parts) {
        if (done || socket.destroyed) return;
        if (!socket.write(part)) await new Promise((r) => socket.once('drain', r).once('close', r));
      }
    });
  });
}

describe('HTTP surface', () => {
  let fixture;
  let server;
  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir, [
      '--allow-origin',
      'http://127.0.0.1:5173',
      '--read-timeout',
      '1',
      '--max-connections',
      '4',
      '--max-connections-per-address',
      '2',
    ]);
  });
  after(async () => {
    await server?.stop();
    fixture?.cleanup();
  });

  test('preflights echo allowed origins and requested headers; others are refused', async () => {
    for (const origin of [APP, 'http://127.0.0.1:5173']) {
      const r = await fetch(`${server.url}/v0/b/b/o/x`, {
        method: 'OPTIONS',
        headers: {
          origin,
          'access-control-request-method': 'DELETE',
          'access-control-request-headers': 'authorization,x-firebase-storage-version',
        },
      });
      assert.equal(r.status, 204);
      assert.equal(r.headers.get('access-control-allow-origin'), origin);
      assert.equal(r.headers.get('access-control-allow-headers'), 'authorization,x-firebase-storage-version');
      assert.match(r.headers.get('access-control-allow-methods'), /DELETE/);
    }
    const evil = await fetch(`${server.url}/${PROJECT}/us-central1/createYard`, {
      method: 'OPTIONS',
      headers: { origin: 'http://evil.example', 'access-control-request-method': 'POST' },
    });
    assert.equal(evil.status, 403);
    assert.equal(evil.headers.get('access-control-allow-origin'), null);
    const direct = await callable(server, 'enrollmentSession', '{"data":{}}', {
      origin: 'http://evil.example',
    });
    assert.equal(direct.status, 403);
  });

  test('error answers carry the CORS header too', async () => {
    const r = await callable(server, 'enrollmentSession', '{"data":{}}', { origin: APP });
    assert.equal(r.status, 401);
    assert.equal(r.headers.get('access-control-allow-origin'), APP);
    assert.deepEqual(await r.json(), {
      error: { status: 'UNAUTHENTICATED', message: 'Sign in to continue.' },
    });
  });

  test('malformed, mistyped and oversized bodies are refused and the server stays up', async () => {
    const { idToken } = await signIn(server, fixture.users.admin.email);
    const auth = { authorization: `Bearer ${idToken}` };
    const cases = [
      ['not JSON', '{"data":', 400, 'INVALID_ARGUMENT'],
      ['not an object', '[1,2]', 400, 'INVALID_ARGUMENT'],
      ['data of the wrong type', '{"data":"x"}', 400, 'INVALID_ARGUMENT'],
      ['a string field of the wrong type', '{"data":{"deviceId":42}}', 400, 'INVALID_ARGUMENT'],
      [
        'over 1 MiB',
        JSON.stringify({ data: { deviceId: 'a'.repeat(1024 * 1024) } }),
        413,
        'INVALID_ARGUMENT',
      ],
      // Far more than the socket buffers hold: the answer must still arrive whole.
      [
        '16 MiB',
        JSON.stringify({ data: { deviceId: 'a'.repeat(16 * 1024 * 1024) } }),
        413,
        'INVALID_ARGUMENT',
      ],
    ];
    for (const [label, body, status, code] of cases) {
      const r = await callable(server, 'getDeviceEnrollment', body, { ...auth, origin: APP });
      assert.equal(r.status, status, label);
      assert.equal((await r.json()).error.status, code, label);
      assert.equal(r.headers.get('access-control-allow-origin'), APP, label);
    }
    const docs = await fetch(`${server.url}/v1/projects/${PROJECT}/databases/(default)/documents:runQuery`, {
      method: 'POST',
      headers: { ...auth, 'content-type': 'text/plain' },
      body: '{"structuredQuery":',
    });
    assert.equal(docs.status, 403, 'no device session is checked before the body');
    const signInBad = await fetch(
      `${server.url}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword`,
      {
        method: 'POST',
        body: 'nonsense',
      },
    );
    assert.equal((await signInBad.json()).error.message, 'INVALID_JSON');
    const ok = await callable(server, 'enrollmentSession', '{"data":null}', auth);
    assert.equal(ok.status, 200);
    assert.equal((await ok.json()).result.role, 'admin');
  });

  test('forged, altered, foreign and unsigned tokens are refused everywhere', async () => {
    const { idToken } = await signIn(server, fixture.users.system_owner.email);
    const [h, p, s] = idToken.split('.');
    const payload = JSON.parse(Buffer.from(p, 'base64url'));
    const foreignKey = generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey;
    const altered = { ...payload, sub: fixture.users.admin.uid, user_id: fixture.users.admin.uid };
    const foreignInput = `${h}.${b64url(JSON.stringify(payload))}`;
    const tokens = {
      'a changed payload': `${h}.${b64url(JSON.stringify(altered))}.${s}`,
      'alg none': `${b64url('{"alg":"none","typ":"JWT"}')}.${p}.`,
      'a foreign key': `${foreignInput}.${sign('sha256', Buffer.from(foreignInput), { key: foreignKey, dsaEncoding: 'ieee-p1363' }).toString('base64url')}`,
      'an expired time': `${h}.${b64url(JSON.stringify({ ...payload, exp: 1000, iat: 1 }))}.${s}`,
      'a truncated signature': `${h}.${p}.${s.slice(0, 40)}`,
      garbage: 'x.y.z',
    };
    for (const [label, token] of Object.entries(tokens)) {
      const call = await callable(server, 'enrollmentSession', '{"data":{}}', {
        authorization: `Bearer ${token}`,
      });
      assert.equal(call.status, 401, label);
      const lookup = await fetch(`${server.url}/identitytoolkit.googleapis.com/v1/accounts:lookup`, {
        method: 'POST',
        body: JSON.stringify({ idToken: token }),
      });
      assert.equal((await lookup.json()).error.message, 'INVALID_ID_TOKEN', label);
      const file = await fetch(`${server.url}/v0/b/${PROJECT}.appspot.com/o/x`, {
        headers: { authorization: `Firebase ${token}` },
      });
      assert.equal(file.status, 401, label);
    }
    // An ID token is not a custom token.
    const custom = await fetch(
      `${server.url}/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken`,
      {
        method: 'POST',
        body: JSON.stringify({ token: idToken, returnSecureToken: true }),
      },
    );
    assert.equal((await custom.json()).error.message, 'INVALID_CUSTOM_TOKEN');
  });

  test('refresh tokens are checked', async () => {
    const { refreshToken } = await signIn(server, fixture.users.maker.email);
    const refresh = (token) =>
      fetch(`${server.url}/securetoken.googleapis.com/v1/token?key=k`, {
        method: 'POST',
        headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: `grant_type=refresh_token&refresh_token=${encodeURIComponent(token)}`,
      }).then((r) => r.json());
    const good = await refresh(refreshToken);
    assert.equal(good.refresh_token, refreshToken);
    assert.equal(good.expires_in, '3600');
    assert.equal(good.user_id, fixture.users.maker.uid);
    assert.ok(good.access_token);
    assert.equal((await refresh(`${refreshToken}x`)).error.message, 'INVALID_REFRESH_TOKEN');
  });

  test('raw requests that once crashed, bloated or desynchronised the server get their answers', async () => {
    const { idToken } = await signIn(server, fixture.users.system_owner.email);
    const MiB = 1024 * 1024;
    const chunked = 'POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n';
    const upload = (auth) =>
      `POST /v0/b/${PROJECT}.appspot.com/o?name=organizations%2Fo%2Fyards%2Fy%2Fbackground%2Fyard-background HTTP/1.1\r\n` +
      `Host: a\r\n${auth}X-Goog-Upload-Protocol: multipart\r\nContent-Type: multipart/related; boundary=b\r\n` +
      `Content-Length: ${10 * MiB}\r\n\r\n`;
    const many = (text, times) => Array.from({ length: times }, () => text);
    const cases = [
      // [label, parts written in order, expected status]
      ['a 65,534-byte trailer field', [`${chunked}0\r\nX: ${'a'.repeat(65534)}\r\n\r\n`], 431],
      ['64 MiB of trailer fields', [`${chunked}0\r\n`, ...many(`X: ${'a'.repeat(MiB - 5)}\r\n`, 64)], 431],
      ['64 MiB of chunk extension', [`${chunked}1;`, ...many('a'.repeat(MiB), 64)], 400],
      ['64 MiB of leading zeros in a chunk size', [chunked, ...many('0'.repeat(MiB), 64)], 400],
      ['a malformed request line', ['hello there\r\n\r\n'], 400],
      ['a 20 KiB header', [`GET / HTTP/1.1\r\nHost: a\r\nX: ${'a'.repeat(20 * 1024)}\r\n\r\n`], 431],
      ['HTTP/1.1 without Host', ['GET / HTTP/1.1\r\n\r\n'], 400],
      [
        'two Authorization fields, as if from two users',
        [
          `GET /healthz HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer ${idToken}\r\nAuthorization: Bearer x\r\n\r\n`,
        ],
        400,
      ],
      [
        'Content-Length beside chunked',
        ['POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n'],
        400,
      ],
      // Refused from its head: the 10 MiB body is never sent, the answer still comes.
      ['an upload without a token', [upload('')], 401],
      ['an upload to a foreign object', [upload(`Authorization: Firebase ${idToken}\r\n`)], 403],
    ];
    for (const [label, parts, status] of cases) {
      const { answers } = await rawExchange(server.port, parts);
      assert.equal(answers[0]?.status, status, label);
    }
    // A body over its limit is told the limit of that request.
    for (const [name, limit] of [
      ['createCustomer', '1 MiB'],
      ['saveYardLayout', '4 MiB'],
    ]) {
      const { answers } = await rawExchange(server.port, [
        `POST /${PROJECT}/us-central1/${name} HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: ${5 * MiB}\r\n\r\n`,
      ]);
      assert.equal(answers[0]?.status, 413, name);
      assert.equal(
        JSON.parse(answers[0].body).error.message,
        `The request is too large: at most ${limit} can be sent here.`,
      );
    }
    // HEAD leaves the body out, so the next answer on the connection is read in step.
    const { answers } = await rawExchange(
      server.port,
      [
        'HEAD /nowhere HTTP/1.1\r\nHost: a\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n',
      ],
      { count: 2, heads: [true] },
    );
    assert.deepEqual(
      answers.map((a) => a.status),
      [404, 404],
    );
    assert.equal(answers[0].headers['content-length'], String(Buffer.byteLength(answers[1].body)));
    assert.equal(server.child.exitCode, null, 'the server is still running');
    // On a new connection: the pooled one of the fetches above may have been
    // closed to make room for the raw ones, as the connection caps allow.
    const last = await rawExchange(server.port, [
      `POST /${PROJECT}/us-central1/enrollmentSession HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{"data":{}}`,
    ]);
    assert.equal(last.answers[0]?.status, 401);
  });

  test('one client address cannot take every connection, and silent ones make room', async () => {
    // The server allows 4 connections, 2 per address. 127.0.0.2 holds its
    // share with requests it never finishes; a third from it is closed.
    const hold = async (localAddress) => {
      const s = connect({ port: server.port, host: '127.0.0.1', localAddress });
      s.on('error', () => {});
      const closed = new Promise((r) => s.on('close', () => r(true)));
      await new Promise((r) => s.on('connect', r));
      s.write('POST /x HTTP/1.1\r\nHost: a\r\n');
      return { s, closed };
    };
    const held = [await hold('127.0.0.2'), await hold('127.0.0.2')];
    const answered = new Promise((r) => {
      let text = '';
      held[0].s.on('data', (d) => {
        text += d.toString('latin1');
        if (text.includes('\r\n\r\n')) r(text);
      });
    });
    // A third from it takes the place of its own oldest unfinished head, which is told why.
    const third = await hold('127.0.0.2');
    // A bound, not a pause: the answer comes at once, but a busy machine may be slow to show it.
    const first = await Promise.race([answered, new Promise((r) => setTimeout(() => r(''), 5000))]);
    assert.match(first, /^HTTP\/1\.1 408 /);
    assert.equal(await held[0].closed, true);
    held[0] = third;
    // Silent connections from another address fill the rest; a new client still gets in at once.
    const silent = [];
    for (let i = 0; i < 2; i++) {
      const s = connect({ port: server.port, host: '127.0.0.1', localAddress: '127.0.0.3' });
      s.on('error', () => {});
      await new Promise((r) => s.on('connect', r));
      silent.push(s);
    }
    const { answers } = await rawExchange(server.port, ['GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n']);
    assert.equal(answers[0]?.status, 404);
    for (const s of [...held.map((h) => h.s), ...silent]) s.destroy();
  });

  test('a head that trickles in is answered 408 at its deadline, however steady its bytes', async () => {
    const slow = connect(server.port, '127.0.0.1');
    slow.on('error', () => {});
    await new Promise((r) => slow.on('connect', r));
    let text = '';
    slow.on('data', (d) => (text += d.toString('latin1')));
    const closed = new Promise((r) => slow.on('close', r));
    // One byte every 200 ms: each arrives well within the 1 s read timeout.
    const head = 'GET /healthz HTTP/1.1\r\nHost: a\r\nX-Padding: ' + 'a'.repeat(100);
    let sent = 0;
    const drip = setInterval(() => {
      if (!slow.destroyed && sent < head.length) slow.write(head[sent++]);
    }, 200);
    await Promise.race([closed, new Promise((r) => setTimeout(r, 8000))]);
    clearInterval(drip);
    slow.destroy();
    assert.match(text, /^HTTP\/1\.1 408 /);
    assert.match(text, /DEADLINE_EXCEEDED/);
    assert.ok(sent < head.length, 'answered before the head could be whole');
  });

  test('a slow request times out', async () => {
    const slow = connect(server.port, '127.0.0.1');
    slow.on('error', () => {});
    await new Promise((r) => slow.on('connect', r));
    let text = '';
    slow.on('data', (d) => (text += d.toString('latin1')));
    slow.write('POST /x HTTP/1.1\r\nHost: a\r\n');
    const closedAfter = await new Promise((r) => {
      const t0 = Date.now();
      slow.on('close', () => r(Date.now() - t0));
      setTimeout(() => r(Infinity), 10000);
    });
    slow.destroy();
    assert.ok(closedAfter >= 900 && closedAfter < 5000, `closed after ${closedAfter} ms`);
    assert.match(text, /^HTTP\/1\.1 408 /);
  });

  test('the request log has one line per request and no secret', async () => {
    const { idToken, refreshToken } = await signIn(server, fixture.users.driver.email);
    await callable(server, 'enrollmentSession', '{"data":{}}', { authorization: `Bearer ${idToken}` });
    await fetch(`${server.url}/v0/b/${PROJECT}.appspot.com/o/a%2Fb?alt=media&token=secret-in-query`, {
      headers: { authorization: `Firebase ${idToken}` },
    });
    // The log reaches us through a pipe; wait for the last line rather than a fixed time.
    const storageLine = /^GET \/v0\/b\/trellik-local\.appspot\.com\/o\/a%2Fb 403 \d+\.\dms$/m;
    for (let i = 0; i < 50 && !storageLine.test(server.log()); i++)
      await new Promise((r) => setTimeout(r, 100));
    const log = server.log();
    for (const secret of [idToken, refreshToken, PASSWORD, 'secret-in-query', idToken.split('.')[2]]) {
      assert.equal(log.includes(secret), false);
    }
    assert.match(log, /^POST \/trellik-local\/us-central1\/enrollmentSession 200 \d+\.\dms$/m);
    assert.match(log, storageLine);
  });

  test('--log-format json writes each request as one JSON object', async () => {
    const other = await startServer(fixture.dataDir, ['--log-format', 'json']);
    try {
      await fetch(`${other.url}/v0/b/${PROJECT}.appspot.com/o/a%2Fb?alt=media&token=secret-in-query`);
      const line = /^\{.*"status":401.*\}$/m;
      for (let i = 0; i < 50 && !line.test(other.log()); i++) await new Promise((r) => setTimeout(r, 100));
      const entry = JSON.parse(other.log().match(line)[0]);
      assert.deepEqual(Object.keys(entry), ['time', 'level', 'method', 'path', 'status', 'ms', 'remote']);
      assert.equal(entry.level, 'info');
      assert.equal(entry.method, 'GET');
      assert.equal(entry.path, `/v0/b/${PROJECT}.appspot.com/o/a%2Fb`);
      assert.equal(entry.remote, '127.0.0.1');
      assert.match(entry.time, /^\d{4}-\d\d-\d\dT/);
      assert.equal(other.log().includes('secret-in-query'), false);
    } finally {
      await other.stop();
    }
  });

  test('every line, the last one and errors at start included, has the chosen format and level', async () => {
    const json = await startServer(fixture.dataDir, ['--log-format', 'json', '--log-level', 'debug']);
    await fetch(`${json.url}/healthz`);
    await json.stop();
    const lines = json.log().trim().split('\n');
    const entries = lines.map((line) => JSON.parse(line));
    assert.ok(
      entries.every((e) => /^\d{4}-\d\d-\d\dT/.test(e.time) && ['debug', 'info'].includes(e.level)),
      lines.join('\n'),
    );
    assert.ok(entries.some((e) => e.level === 'debug' && /schema version/.test(e.message)));
    assert.deepEqual(entries.at(-1), { time: entries.at(-1).time, level: 'info', message: 'stopped' });

    const quiet = await startServer(fixture.dataDir, ['--log-level', 'warn']);
    await fetch(`${quiet.url}/healthz`);
    await quiet.stop();
    assert.equal(quiet.log(), '');

    const cases = [
      [
        ['--log-format', 'json'],
        (line) => {
          const e = JSON.parse(line);
          assert.equal(e.level, 'error');
          assert.match(e.message, /TLS certificate file .* does not exist/);
        },
      ],
      [
        ['--log-format', 'text'],
        (line) => assert.match(line, /^error: the TLS certificate file .* does not exist$/),
      ],
    ];
    for (const [extra, check] of cases) {
      const r = spawnSync(
        serverBin,
        [
          'serve',
          '--data',
          fixture.dataDir,
          '--tls-cert',
          '/nonexistent.crt',
          '--tls-key',
          '/nonexistent.key',
          ...extra,
        ],
        { encoding: 'utf8' },
      );
      assert.equal(r.status, 1);
      assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
      check(r.stderr.trim());
    }
    const bad = spawnSync(serverBin, ['serve', '--data', fixture.dataDir, '--log-level', 'loud'], {
      encoding: 'utf8',
    });
    assert.equal(bad.status, 1);
    assert.match(bad.stderr, /--log-level must be error, warn, info or debug/);
  });

  test('SIGTERM stops the server cleanly', async () => {
    const other = await startServer(fixture.dataDir);
    const { code, signal } = await other.stop();
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.match(other.log(), /stopped/);
  });
});

describe('a flood of trickling heads', () => {
  let fixture;
  let server;
  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir); // 512 slots, 128 per address
  });
  after(async () => {
    await server?.stop();
    fixture?.cleanup();
  });

  test('cannot keep a newcomer from another address out', async () => {
    // Four addresses take their whole share with heads that never end: a byte
    // a second, each connection opened again as soon as it is closed.
    let stopping = false;
    const sockets = new Set();
    let timeouts = 0;
    const trickle = (localAddress) =>
      new Promise((connected) => {
        const s = connect({ port: server.port, host: '127.0.0.1', localAddress });
        sockets.add(s);
        s.on('error', () => {});
        s.on('data', (d) => (timeouts += d.toString('latin1').startsWith('HTTP/1.1 408 ') ? 1 : 0));
        s.on('connect', () => {
          s.write('GET /healthz HTTP/1.1\r\nHost: a\r\n');
          connected();
        });
        const drip = setInterval(() => s.writable && s.write('X'), 1000);
        s.on('close', () => {
          clearInterval(drip);
          sockets.delete(s);
          if (!stopping) trickle(localAddress);
        });
      });
    const opening = [];
    for (const address of ['127.0.0.2', '127.0.0.3', '127.0.0.4', '127.0.0.5'])
      for (let i = 0; i < 128; i++) opening.push(trickle(address));
    await Promise.all(opening);
    await new Promise((r) => setTimeout(r, 1500)); // every head has started
    try {
      for (let round = 0; round < 3; round++) {
        const started = Date.now();
        const { answers } = await rawExchange(
          server.port,
          ['GET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n'],
          { localAddress: '127.0.0.9' },
        );
        assert.equal(answers[0]?.status, 200, `round ${round}: answered, not reset`);
        // A bound, not a pause: room is made at once.
        assert.ok(Date.now() - started < 1000, `round ${round}: answered after ${Date.now() - started} ms`);
      }
      for (let waited = 0; timeouts < 3 && waited < 5000; waited += 100)
        await new Promise((r) => setTimeout(r, 100));
      assert.ok(timeouts >= 3, 'the heads that made room were told why');
    } finally {
      stopping = true;
      for (const s of sockets) s.destroy();
    }
  });
});
