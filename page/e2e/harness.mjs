// End-to-end harness: a real trellik-server on a free loopback port with a
// fresh data folder, the page built against it and served by a small static
// server, headless Chromium, and a stand-in for the desktop program's two
// native commands that holds a real P-256 device key in the test process.
//
// Everything listens on 127.0.0.1 only. The server binary comes from
// TRELLIK_SERVER_BIN, else from the newest build folder that has one.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign as signMessage } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createNetServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));

// TRELLIK_SERVER_BIN when set; otherwise the most recently built
// trellik-server of any folder under build/, so that an older build folder
// does not shadow the server as it stands.
export function serverBinary() {
  if (process.env.TRELLIK_SERVER_BIN) {
    const path = resolve(repoRoot, process.env.TRELLIK_SERVER_BIN);
    if (existsSync(path)) return path;
    throw new Error(`TRELLIK_SERVER_BIN names no file: ${path}`);
  }
  const buildRoot = resolve(repoRoot, 'build');
  // The newest build, but a sanitizer build only when there is no other: it
  // runs several times slower, and benchmarks that took it would say so nowhere.
  const built = (existsSync(buildRoot) ? readdirSync(buildRoot) : [])
    .map((folder) => ({
      sanitized: folder === 'asan',
      path: join(buildRoot, folder, 'bin', 'trellik-server'),
    }))
    .filter(({ path }) => existsSync(path))
    .sort(
      (a, b) =>
        Number(a.sanitized) - Number(b.sanitized) || statSync(b.path).mtimeMs - statSync(a.path).mtimeMs,
    );
  if (built.length > 0) return built[0].path;
  throw new Error('trellik-server not found in build/*/bin; build it or set TRELLIK_SERVER_BIN');
}

async function freePort() {
  const probe = createNetServer();
  await new Promise((done) => probe.listen(0, '127.0.0.1', done));
  const { port } = probe.address();
  await new Promise((done) => probe.close(done));
  return port;
}

async function waitForPort(port, child, output, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`trellik-server exited early:\n${output()}`);
    const open = await new Promise((done) => {
      const socket = connect(port, '127.0.0.1', () => {
        socket.end();
        done(true);
      });
      socket.on('error', () => done(false));
    });
    if (open) return;
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`trellik-server did not listen on ${port}:\n${output()}`);
}

/** Serves a folder on 127.0.0.1; resolves to its origin and a close function. */
export async function serveFolder(folder) {
  const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.png': 'image/png',
    '.txt': 'text/plain',
  };
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(folder, path === '/' ? 'index.html' : path));
    if (!file.startsWith(folder) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** Builds the page against `backendUrl` into a temporary folder. */
export async function buildPage(backendUrl) {
  const outDir = mkdtempSync(join(tmpdir(), 'trellik-e2e-page-'));
  await promisify(execFile)('npx', ['vite', 'build', '--logLevel', 'error', '--outDir', outDir], {
    cwd: repoRoot,
    env: { ...process.env, VITE_TRELLIK_BACKEND_URL: backendUrl },
  });
  return outDir;
}

/**
 * Starts the whole stand: server, page build, static server. The static
 * server's origin must be known before the backend starts (it is an allowed
 * origin), and the backend's port before the page is built. `stopServer`
 * and `startServer` take the backend down and bring it up again on the same
 * port and data folder, as an outage and its end would. `serverArgs` go to
 * the server's command line after the stand's own.
 */
export async function startStand({ serverArgs = [] } = {}) {
  const binary = serverBinary();
  const dataDir = mkdtempSync(join(tmpdir(), 'trellik-e2e-data-'));
  const backendPort = await freePort();
  const backendUrl = `http://127.0.0.1:${backendPort}`;
  const pageDir = await buildPage(backendUrl);
  const site = await serveFolder(pageDir);

  let log = '';
  let child = null;
  async function startServer() {
    if (child) return;
    child = spawn(
      binary,
      [
        'serve',
        '--listen',
        `127.0.0.1:${backendPort}`,
        '--data',
        dataDir,
        '--allow-origin',
        site.origin,
        ...serverArgs,
      ],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    child.stdout.on('data', (chunk) => (log += chunk));
    child.stderr.on('data', (chunk) => (log += chunk));
    await waitForPort(backendPort, child, () => log);
  }
  async function stopServer() {
    const running = child;
    child = null;
    if (!running || running.exitCode !== null) return;
    const exited = new Promise((done) => running.once('exit', done));
    running.kill('SIGTERM');
    await exited;
  }
  await startServer();

  const admin = (args, input) => {
    const result = spawnSync(binary, [...args, '--data', dataDir], { input, encoding: 'utf8' });
    if (result.status !== 0) {
      throw new Error(
        `trellik-server ${args.join(' ')} failed (${result.status}):\n${result.stdout}${result.stderr}`,
      );
    }
    return result.stdout.trim();
  };

  return {
    origin: site.origin,
    backendUrl,
    admin,
    serverLog: () => log,
    startServer,
    stopServer,
    async stop() {
      await stopServer();
      await site.close();
      rmSync(pageDir, { recursive: true, force: true });
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

/** A P-256 key pair in the shapes the desktop program deals in. */
export function newDeviceKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const pem = publicKey.export({ type: 'spki', format: 'pem' }).toString();
  return { pem, privateKey };
}

export function deviceIdOf(organizationId, pem) {
  return createHash('sha256').update(`${organizationId}\n${pem}`, 'utf8').digest('hex');
}

export function fingerprintOf(deviceId) {
  return deviceId.toUpperCase().match(/.{4}/g).join(' ');
}

const challengePrefix = '["trellik-device-v1",';

/**
 * What `sign_enrollment_challenge` does: check the challenge, sign its bytes
 * with ECDSA P-256 over SHA-256 and answer r‖s in Base64url. Failures are
 * answered as the program's bare error texts.
 */
export function signChallenge(privateKey, message) {
  if (typeof message !== 'string') throw 'Missing argument message for sign_enrollment_challenge';
  const bytes = Buffer.from(message, 'utf8');
  if (
    bytes.length > 4096 ||
    !bytes.subarray(0, challengePrefix.length).equals(Buffer.from(challengePrefix))
  ) {
    throw 'Invalid enrollment challenge';
  }
  return signMessage('sha256', bytes, { key: privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64url');
}

/**
 * A browser context that plays one machine: the installed-app flag and the
 * command bridge, answered from `device` in this process. `device.signingKey`
 * may be swapped to sign with another key. `contextOptions` go to the
 * context (for example `hasTouch` for a tablet, whose pointer is coarse).
 */
export async function openDevice(browser, origin, device, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, ...contextOptions });
  await context.exposeBinding('__trellikTestCommand', (_source, command, args) => {
    try {
      if (command === 'enrollment_public_key') return { ok: true, text: device.pem };
      if (command === 'sign_enrollment_challenge') {
        return { ok: true, text: signChallenge(device.signingKey ?? device.privateKey, args?.message) };
      }
      return { ok: false, text: `Command ${command} not found` };
    } catch (failure) {
      return { ok: false, text: typeof failure === 'string' ? failure : String(failure) };
    }
  });
  await context.addInitScript(() => {
    Object.defineProperty(window, '__TRELLIK_INSTALLED_APP__', { value: true, writable: false });
    Object.defineProperty(window, '__TRELLIK__', {
      value: Object.freeze({
        invoke: async (command, args) => {
          const answer = await window.__trellikTestCommand(command, args ?? {});
          if (!answer.ok) throw answer.text;
          return answer.text;
        },
      }),
    });
  });
  const page = await context.newPage();
  await page.goto(origin);
  return { context, page };
}

/** The demo command's output: the organization's id and one account per role. */
export function parseDemo(output) {
  const organization = output.match(/^Demo organization created: (\S+)/m);
  if (!organization) throw new Error(`unexpected demo output:\n${output}`);
  const accounts = new Map();
  for (const [, role, email, password] of output.matchAll(/^\s+(\w+)\s+(\S+@\S+)\s+(\S+)\s*$/gm)) {
    accounts.set(role, { role, email, password });
  }
  return { organizationId: organization[1], accounts };
}

/**
 * A new machine signs `account` in, asks for device access and, unless it is
 * approved at once (`approvedAtOnce`, by default for the demo organization's
 * system owner), is approved with the admin command; then "Open Trellik" is
 * pressed. `beforeSignIn(page)` runs first, e.g. to watch requests;
 * `contextOptions` are handed to openDevice. Returns
 * { context, page, device }.
 */
export async function enterAsNewDevice(browser, stand, organizationId, account, options = {}) {
  if (!account) throw new Error('the demo printed no such account');
  const {
    deviceName = `${account.role} desk PC`,
    beforeSignIn,
    approvedAtOnce = account.role === 'system_owner',
    contextOptions,
  } = options;
  const device = newDeviceKey();
  const { context, page } = await openDevice(browser, stand.origin, device, contextOptions);
  await beforeSignIn?.(page);
  await page.getByLabel('Email', { exact: true }).fill(account.email);
  await page.getByLabel('Password', { exact: true }).fill(account.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByText('Not Enrolled').waitFor();
  await page.getByLabel('Device name').fill(deviceName);
  await page.getByRole('button', { name: 'Request device approval' }).click();
  await page.getByText('Approval request sent to the system owner.').waitFor();
  if (!approvedAtOnce) {
    await page.getByText('Pending', { exact: true }).waitFor();
    const fingerprint = fingerprintOf(deviceIdOf(organizationId, device.pem));
    stand.admin(['device', 'approve', '--org', organizationId, '--fingerprint', fingerprint]);
    await page.getByRole('button', { name: 'Refresh status' }).click();
  }
  await page.getByRole('button', { name: 'Open Trellik' }).click();
  return { context, page, device };
}
