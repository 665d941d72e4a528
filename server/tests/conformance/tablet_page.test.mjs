// The page for tablets under /app/ (serve --page, --tablet-shell): raw
// requests that try to leave the page folders or name files in odd ways,
// methods other than GET and HEAD, caching and revalidation, and the
// security headers on every answer, over HTTP on loopback and over TLS.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { readFileSync } from 'node:fs';
import { seedFixture, serverBin, startServer } from './harness.mjs';
import { makeCertificates } from './certificates.mjs';

const HOST = '127.0.0.1:5173';
const ORIGIN = `http://${HOST}`;

const pageIndex = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>Trellik</title>
    <script type="module" crossorigin src="./assets/index-AAAA1111.js"></script>
  </head>
  <body><div id="root"></div></body>
</html>
`;
const mainScript = 'console.log("page");\n';
const lazyScript = 'export const lazy = 1;\n';
const shellScript = 'window.shell = true;\n';

/** A page build and a tablet shell build, as small as the rules need. */
function pageFolders() {
  const root = mkdtempSync(join(tmpdir(), 'trellik-page-'));
  const page = join(root, 'page');
  const shell = join(root, 'shell');
  mkdirSync(join(page, 'assets'), { recursive: true });
  mkdirSync(join(shell, 'icons'), { recursive: true });
  writeFileSync(join(page, 'index.html'), pageIndex);
  writeFileSync(join(page, 'assets', 'index-AAAA1111.js'), mainScript);
  writeFileSync(join(page, 'assets', 'browser-BBBB2222.js'), lazyScript);
  writeFileSync(join(page, 'assets', 'index-CCCC3333.css'), 'body{}\n');
  writeFileSync(
    join(page, 'assets', 'rows-DDDD4444.js'),
    'export const rows = [' + '"trailer",'.repeat(2000) + '];\n',
  );
  writeFileSync(join(page, '.secret'), 'not served\n');
  writeFileSync(join(shell, 'tablet-shell.js'), shellScript);
  writeFileSync(join(shell, 'service-worker.js'), 'self.x = 1;\n');
  writeFileSync(join(shell, 'manifest.webmanifest'), '{"name":"Trellik"}\n');
  writeFileSync(join(shell, 'icons', 'trellik.svg'), '<svg xmlns="http://www.w3.org/2000/svg"/>\n');
  return { root, page, shell, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

/** One raw request on its own connection; the answer's status, headers and body. */
function raw(port, text, { binary = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1', () => socket.write(text));
    let data = Buffer.alloc(0);
    socket.on('data', (d) => {
      data = Buffer.concat([data, d]);
      const end = data.indexOf('\r\n\r\n');
      if (end < 0) return;
      const lines = data.subarray(0, end).toString('latin1').split('\r\n');
      const headers = {};
      for (const line of lines.slice(1)) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      const length = text.startsWith('HEAD ') ? 0 : Number(headers['content-length'] ?? 0);
      if (data.length < end + 4 + length) return;
      socket.destroy();
      const bytes = data.subarray(end + 4, end + 4 + length);
      resolve({
        status: Number(lines[0].split(' ')[1]),
        headers,
        body: binary ? '' : bytes.toString(),
        bytes,
      });
    });
    socket.on('error', reject);
    setTimeout(() => reject(new Error(`no answer to ${text.split('\r\n')[0]}`)), 5000);
  });
}

const get = (port, target, { method = 'GET', host = HOST, extra = '' } = {}) =>
  raw(port, `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\n${extra}Connection: close\r\n\r\n`);

const sha256 = (text) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;

function assertSecurityHeaders(answer, { tls = false } = {}) {
  const policy = answer.headers['content-security-policy'];
  assert.ok(policy, 'a security policy');
  const directives = Object.fromEntries(
    policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]),
  );
  assert.deepEqual(directives['connect-src'], ["'self'"]);
  assert.equal(directives['script-src'][0], "'self'");
  assert.ok(directives['script-src'].every((s) => s === "'self'" || /^'sha256-[A-Za-z0-9+/]+=*'$/.test(s)));
  assert.deepEqual(directives['frame-ancestors'], ["'none'"]);
  assert.deepEqual(directives['object-src'], ["'none'"]);
  assert.equal(answer.headers['x-content-type-options'], 'nosniff');
  if (tls) assert.equal(answer.headers['strict-transport-security'], 'max-age=31536000');
  else assert.equal(answer.headers['strict-transport-security'], undefined);
}

describe('the tablet page over HTTP on loopback', () => {
  let fixture;
  let folders;
  let server;
  before(async () => {
    fixture = seedFixture();
    folders = pageFolders();
    server = await startServer(fixture.dataDir, [
      '--page',
      folders.page,
      '--tablet-shell',
      folders.shell,
      '--allow-origin',
      ORIGIN,
    ]);
  });
  after(async () => {
    await server?.stop();
    fixture?.cleanup();
    folders?.cleanup();
  });

  test('the entry document loads the shell before the page, never cached, under a policy with every script hash', async () => {
    for (const target of ['/app/', '/app/index.html', '/app/?from=home']) {
      const answer = await get(server.port, target);
      assert.equal(answer.status, 200, target);
      assert.equal(answer.headers['content-type'], 'text/html; charset=utf-8');
      assert.equal(answer.headers['cache-control'], 'no-store');
      assertSecurityHeaders(answer);
      const shellAt = answer.body.indexOf('<script type="module" src="./tablet-shell.js"></script>');
      const pageAt = answer.body.indexOf('./assets/index-AAAA1111.js');
      assert.ok(shellAt > 0 && shellAt < pageAt, 'the shell comes first');
      assert.match(answer.body, /<link rel="manifest" href=".\/manifest.webmanifest" \/>/);
      const scripts = answer.headers['content-security-policy'].match(/script-src ([^;]*)/)[1].split(' ');
      assert.deepEqual(
        scripts.slice(1).sort(),
        [
          mainScript,
          lazyScript,
          shellScript,
          'self.x = 1;\n',
          'export const rows = [' + '"trailer",'.repeat(2000) + '];\n',
        ]
          .map(sha256)
          .sort(),
      );
    }
    const bare = await get(server.port, '/app');
    assert.equal(bare.status, 308);
    assert.equal(bare.headers.location, '/app/');
  });

  test('hashed assets are cached for a year, other files revalidate, and a matching ETag answers 304', async () => {
    const cases = [
      [
        '/app/assets/index-AAAA1111.js',
        'text/javascript; charset=utf-8',
        'public, max-age=31536000, immutable',
        mainScript,
      ],
      [
        '/app/assets/index-CCCC3333.css',
        'text/css; charset=utf-8',
        'public, max-age=31536000, immutable',
        'body{}\n',
      ],
      ['/app/tablet-shell.js', 'text/javascript; charset=utf-8', 'no-cache', shellScript],
      ['/app/manifest.webmanifest', 'application/manifest+json', 'no-cache', '{"name":"Trellik"}\n'],
      ['/app/icons/trellik.svg', 'image/svg+xml', 'no-cache', '<svg xmlns="http://www.w3.org/2000/svg"/>\n'],
    ];
    for (const [target, type, cache, body] of cases) {
      const answer = await get(server.port, target);
      assert.equal(answer.status, 200, target);
      assert.equal(answer.headers['content-type'], type, target);
      assert.equal(answer.headers['cache-control'], cache, target);
      assert.equal(answer.body, body, target);
      assertSecurityHeaders(answer);
      const head = await get(server.port, target, { method: 'HEAD' });
      assert.equal(head.status, 200);
      assert.equal(Number(head.headers['content-length']), Buffer.byteLength(body));
      const again = await get(server.port, target, {
        extra: `If-None-Match: W/"x", ${answer.headers.etag}\r\n`,
      });
      assert.equal(again.status, 304, target);
      assert.equal(again.body, '');
    }
  });

  test('text files go out Brotli-compressed where the client takes it, under their own ETag', async () => {
    const big = 'export const rows = [' + '"trailer",'.repeat(2000) + '];\n';
    const plainAnswer = await get(server.port, '/app/assets/rows-DDDD4444.js');
    assert.equal(plainAnswer.body, big);
    assert.equal(plainAnswer.headers['content-encoding'], undefined);
    assert.equal(plainAnswer.headers.vary, 'Accept-Encoding');
    for (const accept of ['gzip, deflate, br', 'br;q=1.0', 'deflate, br;q=0.5']) {
      const answer = await raw(
        server.port,
        `GET /app/assets/rows-DDDD4444.js HTTP/1.1\r\nHost: ${HOST}\r\nAccept-Encoding: ${accept}\r\nConnection: close\r\n\r\n`,
        { binary: true },
      );
      assert.equal(answer.headers['content-encoding'], 'br', accept);
      assert.equal(brotliDecompressSync(answer.bytes).toString(), big);
      assert.ok(answer.bytes.length < big.length / 10);
      assert.notEqual(answer.headers.etag, plainAnswer.headers.etag);
      const again = await get(server.port, '/app/assets/rows-DDDD4444.js', {
        extra: `Accept-Encoding: br\r\nIf-None-Match: ${answer.headers.etag}\r\n`,
      });
      assert.equal(again.status, 304);
    }
    for (const accept of ['br;q=0', 'gzip', 'identity']) {
      const answer = await get(server.port, '/app/assets/rows-DDDD4444.js', {
        extra: `Accept-Encoding: ${accept}\r\n`,
      });
      assert.equal(answer.headers['content-encoding'], undefined, accept);
      assert.equal(answer.body, big);
    }
  });

  test('paths that leave the folders, use escapes or odd segments are refused before any lookup', async () => {
    const refused = [
      '/app/../main.cpp',
      '/app/assets/../../page/index.html',
      '/app/%2e%2e/%2e%2e/etc/passwd',
      '/app/assets%2Findex-AAAA1111.js',
      '/app/assets%2findex-AAAA1111.js',
      '/app/assets%5Cindex-AAAA1111.js',
      '/app/assets\\index-AAAA1111.js',
      '/app/assets/..%2F..%2Findex.html',
      '/app//assets/index-AAAA1111.js',
      '/app/assets/./index-AAAA1111.js',
      '/app/.secret',
      '/app/assets/index-AAAA1111.js%00.png',
      '/app/assets/',
    ];
    for (const target of refused) {
      const answer = await get(server.port, target);
      assert.equal(answer.status, 400, target);
      assert.equal(answer.headers['cache-control'], 'no-store', target);
      assertSecurityHeaders(answer);
      assert.doesNotMatch(answer.body, /page|secret|root:/);
    }
    for (const target of ['/app/missing.js', '/app/assets/INDEX-AAAA1111.JS', '/app/assets', '/app/icons']) {
      assert.equal((await get(server.port, target)).status, 404, target);
    }
    // A path that only looks like ours is not the page.
    assert.equal((await get(server.port, '/application')).status, 404);
  });

  test('only GET and HEAD are allowed', async () => {
    for (const method of ['POST', 'PUT', 'DELETE', 'PATCH']) {
      const answer = await raw(
        server.port,
        `${method} /app/ HTTP/1.1\r\nHost: ${HOST}\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}`,
      );
      assert.equal(answer.status, 405, method);
      assert.equal(answer.headers.allow, 'GET, HEAD');
      assertSecurityHeaders(answer);
    }
  });

  test('a browser that reached the server under an origin it does not allow gets no page, only why', async () => {
    const answer = await get(server.port, '/app/', { host: 'rebound.example:5173' });
    assert.equal(answer.status, 421);
    assert.match(answer.body, /--allow-origin http:\/\/rebound\.example:5173/);
  });
});

describe('the tablet page over TLS', () => {
  let fixture;
  let folders;
  let server;
  let tls;
  before(async () => {
    fixture = seedFixture();
    folders = pageFolders();
    tls = makeCertificates(folders.root, 'tablet');
    server = await startServer(fixture.dataDir, [
      '--page',
      folders.page,
      '--tablet-shell',
      folders.shell,
      '--tls-cert',
      tls.cert,
      '--tls-key',
      tls.key,
      '--allow-origin',
      'https://127.0.0.1:8443',
    ]);
  });
  after(async () => {
    await server?.stop();
    fixture?.cleanup();
    folders?.cleanup();
  });

  test('every answer carries HSTS beside the policy', async () => {
    for (const [target, status] of [
      ['/app/', 200],
      ['/app/assets/index-AAAA1111.js', 200],
      ['/app/%2e%2e/x', 400],
    ]) {
      const answer = await new Promise((resolve, reject) => {
        const request = httpsRequest(
          {
            host: '127.0.0.1',
            port: server.port,
            path: target,
            ca: readFileSync(tls.ca),
            headers: { host: '127.0.0.1:8443' },
          },
          (response) => {
            response.resume();
            response.on('end', () => resolve({ status: response.statusCode, headers: response.headers }));
          },
        );
        request.on('error', reject);
        request.end();
      });
      assert.equal(answer.status, status, target);
      assertSecurityHeaders(answer, { tls: true });
    }
  });
});

describe('starting with a page', () => {
  test('refuses plain HTTP off loopback, a missing build and a half-given pair of folders', () => {
    const folders = pageFolders();
    const fixture = seedFixture();
    try {
      const cases = [
        [
          ['--listen', '0.0.0.0:0', '--page', folders.page, '--tablet-shell', folders.shell],
          /--page needs --tls-cert and --tls-key/,
        ],
        [
          [
            '--listen',
            '127.0.0.1:0',
            '--page',
            join(folders.root, 'nothing'),
            '--tablet-shell',
            folders.shell,
          ],
          /is not a folder/,
        ],
        [
          [
            '--listen',
            '127.0.0.1:0',
            '--page',
            join(folders.page, 'assets'),
            '--tablet-shell',
            folders.shell,
          ],
          /has no index\.html/,
        ],
        [
          ['--listen', '127.0.0.1:0', '--page', folders.page, '--tablet-shell', join(folders.shell, 'icons')],
          /has no tablet-shell\.js/,
        ],
        [['--listen', '127.0.0.1:0', '--page', folders.page], /--page and --tablet-shell go together/],
      ];
      for (const [args, message] of cases) {
        const result = spawnSync(serverBin, ['serve', '--data', fixture.dataDir, ...args], {
          encoding: 'utf8',
          timeout: 10_000,
        });
        assert.equal(result.status, 1, args.join(' '));
        assert.match(result.stderr, message);
      }
    } finally {
      folders.cleanup();
      fixture.cleanup();
    }
  });
});
