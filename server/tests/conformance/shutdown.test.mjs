// Operations: health and readiness answers, and a graceful stop. On SIGTERM
// the server stops accepting and closes idle connections; a request already
// under way is still answered (and its connection then closed) before the
// process exits 0.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';

import { PASSWORD, seedFixture, startServer } from './harness.mjs';

describe('operations', () => {
  let fixture;
  before(() => {
    fixture = seedFixture();
  });
  after(() => fixture?.cleanup());

  test('/healthz and /readyz answer 200 while the server and its database run', async () => {
    const server = await startServer(fixture.dataDir);
    try {
      for (const path of ['/healthz', '/readyz']) {
        const r = await fetch(`${server.url}${path}`);
        assert.equal(r.status, 200, path);
        assert.deepEqual(await r.json(), { status: 'ok' });
      }
    } finally {
      await server.stop();
    }
  });

  test('SIGTERM answers a request in flight, closes idle connections, then exits 0', async () => {
    const server = await startServer(fixture.dataDir);
    // A sign-in whose body is still arriving when the stop comes.
    const body = JSON.stringify({
      email: fixture.users.maker.email,
      password: PASSWORD,
      returnSecureToken: true,
    });
    const socket = connect(server.port, '127.0.0.1');
    await once(socket, 'connect');
    let answer = '';
    socket.on('data', (d) => {
      answer += d;
    });
    const closed = once(socket, 'close');
    socket.write(
      `POST /identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body.slice(0, 10)}`,
    );
    // An idle keep-alive connection, after one answered request.
    const idle = connect(server.port, '127.0.0.1');
    await once(idle, 'connect');
    idle.write('GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    await once(idle, 'data');
    const idleClosed = once(idle, 'close');

    server.child.kill('SIGTERM');
    await idleClosed;
    socket.write(body.slice(10));
    await closed;
    assert.match(answer, /^HTTP\/1\.1 200 /);
    assert.match(answer, /\r\nConnection: close\r\n/i);
    assert.match(answer, /"idToken":"/);
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.match(server.log(), /stopped/);
  });
});
