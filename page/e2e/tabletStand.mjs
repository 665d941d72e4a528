// A stand for the page on a tablet: trellik-server over TLS with a test
// certificate, serving the page build and the tablet shell under /app/, plus
// the desktop page (the Chromium test stand-in for the desktop program) on a
// static origin of its own, talking to the same server. Chromium is started
// trusting the test certificate's key, so the tablet's origin is a secure
// context with a valid certificate (a service worker registers only then).
//
// Everything listens on 127.0.0.1 only.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { buildPage, launchBrowser, repoRoot, serveFolder, serverBinary } from './harness.mjs';
import { makeCertificates } from '../../server/tests/conformance/certificates.mjs';

async function freePort() {
  const probe = createNetServer();
  await new Promise((done) => probe.listen(0, '127.0.0.1', done));
  const { port } = probe.address();
  await new Promise((done) => probe.close(done));
  return port;
}

/** A CA and a server certificate for 127.0.0.1 signed by it, with the hash of the server's key. */
export function testCertificate(dir) {
  const { cert, key } = makeCertificates(dir, 'tablet');
  const spki = new X509Certificate(readFileSync(cert)).publicKey.export({
    type: 'spki',
    format: 'der',
  });
  return {
    cert,
    key,
    spkiHash: createHash('sha256').update(spki).digest('base64'),
  };
}

export async function buildTabletShell() {
  const outDir = mkdtempSync(join(tmpdir(), 'trellik-e2e-tablet-'));
  await promisify(execFile)(
    'npx',
    ['vite', 'build', '--config', 'vite.tablet.config.ts', '--logLevel', 'error', '--outDir', outDir],
    {
      cwd: repoRoot,
    },
  );
  return outDir;
}

/**
 * Starts the stand. `origin` is the desktop page's static origin (as in
 * harness.mjs's stand, so enterAsNewDevice works with it); `tabletUrl` the
 * tablet's address of the page.
 */
export async function startTabletStand() {
  const binary = serverBinary();
  const dir = mkdtempSync(join(tmpdir(), 'trellik-e2e-tls-'));
  const dataDir = join(dir, 'data');
  const certificate = testCertificate(dir);
  const port = await freePort();
  const backendUrl = `https://127.0.0.1:${port}`;
  // One after the other: Vite refuses two builds of one project at once.
  const pageDir = await buildPage(backendUrl);
  const shellDir = await buildTabletShell();
  const site = await serveFolder(pageDir);
  let log = '';
  const child = spawn(
    binary,
    [
      'serve',
      '--listen',
      `127.0.0.1:${port}`,
      '--data',
      dataDir,
      '--tls-cert',
      certificate.cert,
      '--tls-key',
      certificate.key,
      '--page',
      pageDir,
      '--tablet-shell',
      shellDir,
      '--allow-origin',
      site.origin,
      '--allow-origin',
      backendUrl,
    ],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  child.stdout.on('data', (chunk) => (log += chunk));
  child.stderr.on('data', (chunk) => (log += chunk));
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`trellik-server did not start:\n${log}`)), 15_000);
    child.stdout.on('data', () => {
      if (/listening on https:/.test(log)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once('exit', (code) => reject(new Error(`trellik-server exited with ${code}:\n${log}`)));
  });
  const admin = (args, input) => {
    const result = spawnSync(binary, [...args, '--data', dataDir], { input, encoding: 'utf8' });
    if (result.status !== 0)
      throw new Error(
        `trellik-server ${args.join(' ')} failed (${result.status}):\n${result.stdout}${result.stderr}`,
      );
    return result.stdout.trim();
  };
  return {
    origin: site.origin,
    backendUrl,
    tabletUrl: `${backendUrl}/app/`,
    spkiHash: certificate.spkiHash,
    admin,
    serverLog: () => log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((done) => child.once('exit', done));
        child.kill('SIGTERM');
        await exited;
      }
      await site.close();
      for (const folder of [pageDir, shellDir, dir]) rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** Headless Chromium that trusts the stand's certificate (by its key), and nothing else extra. */
export function launchTabletBrowser(stand) {
  return launchBrowser([`--ignore-certificate-errors-spki-list=${stand.spkiHash}`]);
}

/** A tablet in portrait or landscape: its screen, touch and a coarse pointer. */
export function tabletContextOptions(orientation = 'portrait') {
  const viewport = orientation === 'portrait' ? { width: 800, height: 1280 } : { width: 1280, height: 800 };
  return { viewport, screen: viewport, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };
}

/**
 * Drags with one finger through the DevTools protocol (real touch events,
 * so the page sees pointers of type "touch"): down at `from`, a rest of
 * `holdMs`, then `steps` moves to `to`, and up.
 */
export async function touchDrag(page, from, to, { holdMs = 0, steps = 10 } = {}) {
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, points) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: points.map((p) => ({ x: p.x, y: p.y, id: 1 })),
    });
  await touch('touchStart', [from]);
  if (holdMs) await new Promise((done) => setTimeout(done, holdMs));
  for (let i = 1; i <= steps; i += 1) {
    await touch('touchMove', [
      { x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps },
    ]);
  }
  await touch('touchEnd', []);
  await cdp.detach();
}
