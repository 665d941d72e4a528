// End-to-end sign-in benchmark: trellik-server on loopback with an
// organization in its store, the built page in headless Chromium signed in
// through the real SDK with a P-256 stand-in for the device key (as the
// end-to-end tests do). Each run times, in the page's own clock:
//   - "Sign in" to the dashboard's first complete render (summary counts of
//     everything read, no loading card or line left): an approved machine
//     opens the dashboard at once, so this includes the password sign-in
//     and the device session;
//   - "Open Trellik" (after "Device permissions") to a new dashboard's first
//     complete render, then the Activity tab opened to its first rows, and
//     "Open Trellik" to the whole activity log searchable (nothing left to
//     read, the "older records" line gone);
//   - the longest main-thread task (long-task observer) in each stretch.
// Organizations: the large one of the dashboard benchmark written straight
// into the store by bench_signin_seed, and the small demo organization.
//   node bench/signin/run.mjs [--runs N] [--only big|demo]
// TRELLIK_SERVER_BIN and TRELLIK_SEED_BIN name the binaries; by default the
// newest under build/*/bin.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer as createNetServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer as createViteServer } from 'vite';
import {
  buildPage,
  deviceIdOf,
  fingerprintOf,
  launchBrowser,
  newDeviceKey,
  openDevice,
  repoRoot,
  serveFolder,
  serverBinary,
} from '../../page/e2e/harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const RUNS = Number(argument('--runs', '5'));
const ONLY = argument('--only', '');
/** Saves a CPU profile of the first run's "Open Trellik" to its first render, for finding long tasks. */
const PROFILE = argument('--profile', '');
/** Saves screenshots of the Activity tab while older records load (first run only; its figures then wait for them). */
const SHOTS = argument('--screenshots', '');
const PASSWORD = 'bench-signin-password';

function seedBinary() {
  if (process.env.TRELLIK_SEED_BIN) return resolve(repoRoot, process.env.TRELLIK_SEED_BIN);
  const buildRoot = resolve(repoRoot, 'build');
  const built = (existsSync(buildRoot) ? readdirSync(buildRoot) : [])
    .map((folder) => join(buildRoot, folder, 'bin', 'bench_signin_seed'))
    .filter((path) => existsSync(path))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  if (built.length === 0) throw new Error('bench_signin_seed not found in build/*/bin; build it or set TRELLIK_SEED_BIN');
  return built[0];
}

async function freePort() {
  const probe = createNetServer();
  await new Promise((done) => probe.listen(0, '127.0.0.1', done));
  const { port } = probe.address();
  await new Promise((done) => probe.close(done));
  return port;
}

async function waitForPort(port, child) {
  for (let tries = 0; tries < 300; tries += 1) {
    if (child.exitCode !== null) throw new Error('trellik-server exited early');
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
  throw new Error(`trellik-server did not listen on ${port}`);
}

function adminOf(dataDir) {
  return (args, input) => {
    const result = spawnSync(serverBinary(), [...args, '--data', dataDir], { input, encoding: 'utf8', maxBuffer: 1 << 26 });
    if (result.status !== 0) throw new Error(`trellik-server ${args[0]} ${args[1]} failed:\n${result.stdout}${result.stderr}`);
    return result.stdout.trim();
  };
}

/** The large organization, written straight into the store; one system owner. */
async function seedLarge(dataDir) {
  const admin = adminOf(dataDir);
  const organizationId = admin(['org', 'create', '--name', 'Bench Freight']);
  const email = 'owner@bench.example.com';
  admin(['user', 'add', '--org', organizationId, '--email', email, '--name', 'Bench Owner', '--role', 'system_owner'], `${PASSWORD}\n`);
  const vite = await createViteServer({
    configFile: false,
    root: repoRoot,
    logLevel: 'error',
    server: { middlewareMode: true, hmr: false },
    appType: 'custom',
  });
  let seed;
  try {
    seed = (await vite.ssrLoadModule(`${here}documents.ts`)).organizationSeed(organizationId);
  } finally {
    await vite.close();
  }
  const file = join(dataDir, 'seed.jsonl');
  writeFileSync(file, seed.lines.join('\n'));
  const written = spawnSync('sh', ['-c', `"$0" "$1" < "$2"`, seedBinary(), dataDir, file], { encoding: 'utf8' });
  rmSync(file);
  if (written.status !== 0) throw new Error(`bench_signin_seed failed:\n${written.stderr}`);
  return { organizationId, email, password: PASSWORD, counts: seed.counts, autoApproved: false, documents: seed.lines.length };
}

/** The demo organization as `trellik-server demo` makes it. */
async function seedDemo(dataDir) {
  const output = adminOf(dataDir)(['demo']);
  const organizationId = output.match(/^Demo organization created: (\S+)/m)?.[1];
  const owner = output.match(/^\s+system_owner\s+(\S+@\S+)\s+(\S+)\s*$/m);
  if (!organizationId || !owner) throw new Error(`unexpected demo output:\n${output}`);
  return { organizationId, email: owner[1], password: owner[2], counts: null, autoApproved: true };
}

async function startServer(port, dataDir, origin) {
  const child = spawn(
    serverBinary(),
    ['serve', '--listen', `127.0.0.1:${port}`, '--data', dataDir, '--allow-origin', origin],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  child.stderr.on('data', () => {});
  await waitForPort(port, child);
  return async () => {
    if (child.exitCode !== null) return;
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await exited;
  };
}

// Installed in every page before its scripts: the long-task observer and
// the waits the timed runs share, all in the page's own clock.
const PAGE_TOOLS = () => {
  const tasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) tasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  // Status texts only, so that waiting never forces a layout of the whole page.
  const textShown = (text) =>
    [...document.querySelectorAll('.muted-line, .status-line, .signin-card p')].some((element) => element.textContent.includes(text));
  window.__bench = {
    textShown,
    button: (text) => [...document.querySelectorAll('button, [role=tab]')].find((element) => element.textContent.trim() === text),
    /** The time at the frame after `ready` first holds. */
    async until(ready, what) {
      const deadline = performance.now() + 120_000;
      while (!ready()) {
        if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await frame();
      }
      await frame();
      return performance.now();
    },
    /** The summary cards show, nothing is loading, and the counts are the expected ones (when given). */
    countsShown(expected) {
      const counts = [...document.querySelectorAll('.summary-card')].map((card) => [
        card.querySelector('.summary-label')?.textContent ?? '',
        Number((card.querySelector('.summary-count')?.textContent ?? '').replace(/\D/g, '')),
      ]);
      if (counts.length === 0 || textShown('Loading trailers...') || textShown('Loading yard...')) return false;
      if (!expected) return true;
      const byLabel = Object.fromEntries(counts);
      return (
        byLabel['Total Trailers'] === expected.totalTrailers &&
        byLabel['Active Assignments'] === expected.activeAssignments &&
        byLabel['Open Positions'] === expected.openPositions
      );
    },
    longest: (start, end) =>
      Math.max(0, ...tasks.filter((task) => task.start >= start && task.start < end).map((task) => task.duration)),
  };
};

/** A machine of the organization at the device access screen with the sign-in form filled in. */
async function machineAtSignIn(browser, origin, device, organization) {
  const { context, page } = await openDevice(browser, origin, device);
  await context.addInitScript(PAGE_TOOLS);
  await page.reload();
  await page.getByLabel('Email', { exact: true }).fill(organization.email);
  await page.getByLabel('Password', { exact: true }).fill(organization.password);
  return { context, page };
}

/** Requests approval for the machine once and has it approved. */
async function enroll(browser, origin, device, organization, admin) {
  const { context, page } = await machineAtSignIn(browser, origin, device, organization);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByText('Not Enrolled').waitFor({ timeout: 60_000 });
  await page.getByLabel('Device name').fill('Bench desk PC');
  await page.getByRole('button', { name: 'Request device approval' }).click();
  await page.getByText('Approval request sent to the system owner.').waitFor();
  if (!organization.autoApproved) {
    await page.getByText('Pending', { exact: true }).waitFor();
    admin(['device', 'approve', '--org', organization.organizationId, '--fingerprint', fingerprintOf(deviceIdOf(organization.organizationId, device.pem))]);
  }
  await context.close();
}

/**
 * One timed run; every time is measured in the page. An approved machine
 * opens the dashboard at once after "Sign in"; "Device permissions" then
 * leaves it, and "Open Trellik" opens a new dashboard, which is timed to its
 * first render, the Activity tab and the whole log.
 */
let profiled = false;
let shot = false;

async function timedRun(browser, origin, device, organization) {
  const { context, page } = await machineAtSignIn(browser, origin, device, organization);
  try {
    const signIn = await page.evaluate(async (expected) => {
      const bench = window.__bench;
      const start = performance.now();
      bench.button('Sign in').click();
      const rendered = await bench.until(() => bench.countsShown(expected), 'the dashboard after signing in');
      return { signInRender: rendered - start, longestSignIn: bench.longest(start, rendered) };
    }, organization.counts);
    await page.getByRole('button', { name: 'Device permissions' }).click();
    await page.getByRole('button', { name: 'Open Trellik' }).waitFor({ timeout: 60_000 });
    const profiler = PROFILE && !profiled ? await context.newCDPSession(page) : null;
    if (profiler) {
      profiled = true;
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.start');
    }
    const shown = await page.evaluate(async (expected) => {
      const bench = window.__bench;
      const start = performance.now();
      bench.button('Open Trellik').click();
      const rendered = await bench.until(() => bench.countsShown(expected), 'the first complete render');
      const tabOpened = performance.now();
      bench.button('Activity').click();
      const rows = await bench.until(() => !!document.querySelector('.activity-row'), 'the first activity rows');
      return { start, rendered, tabOpened, rows };
    }, organization.counts);
    if (SHOTS && !shot) {
      shot = true;
      for (const [theme, width] of [['light', 1280], ['light', 800], ['dark', 800], ['dark', 1280]]) {
        if (theme === 'dark' && width === 800) await page.getByRole('button', { name: 'Dark theme' }).click();
        await page.setViewportSize({ width, height: 900 });
        await page.screenshot({ path: join(SHOTS, `activity-${theme}-${width}.png`) });
      }
    }
    const opened = await page.evaluate(async ({ start, rendered, tabOpened, rows }) => {
      const bench = window.__bench;
      const whole = await bench.until(() => {
        // A failed read also ends the loading; it must not pass for the whole log.
        if (bench.textShown('Unable to load Activity Log.')) throw new Error('the activity log failed to load');
        return !document.querySelector('.activity-older') && !bench.textShown('Loading activity...');
      }, 'the whole activity log');
      return {
        render: rendered - start,
        activityRows: rows - tabOpened,
        wholeLog: whole - start,
        longestToRender: bench.longest(start, rendered),
        longestAfterRender: bench.longest(rendered, whole),
      };
    }, shown);
    if (profiler) writeFileSync(PROFILE, JSON.stringify((await profiler.send('Profiler.stop')).profile));
    return { ...signIn, ...opened };
  } catch (failure) {
    const shot = join(tmpdir(), 'bench-signin-failure.png');
    await page.screenshot({ path: shot, fullPage: true });
    throw new Error(`${failure.message}\nthe screen then: ${shot}`);
  } finally {
    await context.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const FIGURES = [
  ['signInRender', '"Sign in" to first complete render', 1500],
  ['longestSignIn', 'longest main-thread task, from "Sign in"', 50],
  ['render', '"Open Trellik" to first complete render', 1500],
  ['activityRows', 'Activity tab opened to its first rows', 1000],
  ['wholeLog', '"Open Trellik" to the whole log searchable', 10_000],
  ['longestToRender', 'longest main-thread task, to first render', 50],
  ['longestAfterRender', 'longest main-thread task, render to whole log', 50],
];

function report(title, runs) {
  const lines = [title];
  for (const [key, name, target] of FIGURES) {
    const values = runs.map((run) => run[key]);
    const middle = median(values);
    const verdict = middle <= target ? 'met' : 'MISSED';
    const all = values.map((value) => value.toFixed(0)).join(', ');
    lines.push(`  ${name.padEnd(46)} median ${middle.toFixed(1).padStart(8)} ms  (${all})  target <= ${target} ms: ${verdict}`);
  }
  lines.push('  (a longest task of 0 means none over 50 ms: the long-task observer reports only those)');
  return lines.join('\n');
}

async function benchOrganization(name, seed, pageDir, port, browser) {
  const dataDir = mkdtempSync(join(tmpdir(), 'trellik-bench-signin-'));
  const site = await serveFolder(pageDir);
  let stopServer = async () => {};
  try {
    const organization = await seed(dataDir);
    stopServer = await startServer(port, dataDir, site.origin);
    const device = newDeviceKey();
    await enroll(browser, site.origin, device, organization, adminOf(dataDir));
    const runs = [];
    for (let run = 0; run < RUNS; run += 1) runs.push(await timedRun(browser, site.origin, device, organization));
    return report(`${name} (${RUNS} runs, Chromium ${browser.version()})`, runs);
  } finally {
    await stopServer();
    await site.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

const port = await freePort();
const pageDir = await buildPage(`http://127.0.0.1:${port}`);
const browser = await launchBrowser();
try {
  if (ONLY !== 'demo') {
    console.log(
      await benchOrganization(
        'Large organization (5,000 trailers, 10,000 positions, 5,000 assignments, 1,000 customers, 100,000 activity records)',
        seedLarge,
        pageDir,
        port,
        browser,
      ),
    );
  }
  if (ONLY !== 'big') console.log(await benchOrganization('Demo organization', seedDemo, pageDir, port, browser));
} finally {
  await browser.close();
  rmSync(pageDir, { recursive: true, force: true });
}
