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
//     read, the "older records" line gone); then the Reports tab opened to
//     its report table (the reports' snapshot read whole through the SDK);
//   - the longest main-thread task (long-task observer) in each stretch.
// Organizations: the large one of the dashboard benchmark written straight
// into the store by bench_signin_seed, and the small demo organization.
//   node bench/signin/run.mjs [--runs N] [--only big|demo] [--trailers 1000,4000,16000] [--no-reports]
// With --trailers, the large organization is measured at each size in turn
// (every count scaled with the trailers), and each figure is also printed as
// a ratio against the first size's, measured in the same run.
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
/** Prints the first run's requests and long tasks from "Open Trellik" to the whole log, in the page's clock. */
const TIMELINE = process.argv.includes('--timeline');
/** Saves a Chromium trace of the first run's "Open Trellik" to the whole log (for the developer tools' performance panel). */
const TRACE = argument('--trace', '');
/** Sizes of the large organization, in trailers; by default the dashboard benchmark's one size. */
const TRAILERS = argument('--trailers', '')
  .split(',')
  .filter(Boolean)
  .map((count) => {
    const trailers = Number(count.replace(/k$/i, '000'));
    if (!Number.isInteger(trailers) || trailers < 1)
      throw new Error(`--trailers: not a count of trailers: ${count}`);
    return trailers;
  });
/** Leaves out the Reports tab (a scaled run then ends at the whole log). */
const NO_REPORTS = process.argv.includes('--no-reports');
const PASSWORD = 'bench-signin-password';

function seedBinary() {
  if (process.env.TRELLIK_SEED_BIN) return resolve(repoRoot, process.env.TRELLIK_SEED_BIN);
  const buildRoot = resolve(repoRoot, 'build');
  const built = (existsSync(buildRoot) ? readdirSync(buildRoot) : [])
    .map((folder) => join(buildRoot, folder, 'bin', 'bench_signin_seed'))
    .filter((path) => existsSync(path))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  if (built.length === 0)
    throw new Error('bench_signin_seed not found in build/*/bin; build it or set TRELLIK_SEED_BIN');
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
    const result = spawnSync(serverBinary(), [...args, '--data', dataDir], {
      input,
      encoding: 'utf8',
      maxBuffer: 1 << 26,
    });
    if (result.status !== 0)
      throw new Error(`trellik-server ${args[0]} ${args[1]} failed:\n${result.stdout}${result.stderr}`);
    return result.stdout.trim();
  };
}

/** The large organization (of `trailers` trailers, scaled, when given), written straight into the store; one system owner. */
async function seedLarge(dataDir, trailers) {
  const admin = adminOf(dataDir);
  const organizationId = admin(['org', 'create', '--name', 'Bench Freight']);
  const email = 'owner@bench.example.com';
  admin(
    [
      'user',
      'add',
      '--org',
      organizationId,
      '--email',
      email,
      '--name',
      'Bench Owner',
      '--role',
      'system_owner',
    ],
    `${PASSWORD}\n`,
  );
  const vite = await createViteServer({
    configFile: false,
    root: repoRoot,
    logLevel: 'error',
    server: { middlewareMode: true, hmr: false },
    appType: 'custom',
  });
  let seed;
  try {
    const documents = await vite.ssrLoadModule(`${here}documents.ts`);
    seed = documents.organizationSeed(organizationId, trailers ? documents.scaledSize(trailers) : undefined);
  } finally {
    await vite.close();
  }
  const file = join(dataDir, 'seed.jsonl');
  writeFileSync(file, seed.lines.join('\n'));
  const written = spawnSync('sh', ['-c', `"$0" "$1" < "$2"`, seedBinary(), dataDir, file], {
    encoding: 'utf8',
  });
  rmSync(file);
  if (written.status !== 0) throw new Error(`bench_signin_seed failed:\n${written.stderr}`);
  return {
    organizationId,
    email,
    password: PASSWORD,
    counts: seed.counts,
    autoApproved: false,
    documents: seed.lines.length,
  };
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
  const requests = [];
  // What each request asks for, matched to its timing entry by start time.
  const asked = [];
  let pending = 0;
  const wholeReads = {};
  const fetchOf = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    let what = url.replace(/^.*\//, '').replace(/\?.*$/, '');
    const body = typeof init?.body === 'string' ? init.body : '';
    const collection = body.match(/"collectionId":"([^"]+)"/)?.[1];
    if (collection) what = `${what} ${collection}${body.includes('"startAt"') ? ' (after cursor)' : ''}`;
    asked.push({ start: performance.now(), what });
    // The last whole read of each collection, for timing the server's answer from outside the page.
    // and the first page of the activity log after its newest records.
    const olderPage =
      collection === 'auditLogs' &&
      body.includes('"startAt"') &&
      Number(body.match(/"limit":(\d+)/)?.[1] ?? 0) > 1 &&
      !wholeReads.olderActivityPage;
    if (collection && (!body.includes('"limit"') || olderPage)) {
      const headers = Object.fromEntries(new Headers(init?.headers ?? {}).entries());
      wholeReads[olderPage ? 'olderActivityPage' : collection] = { url, headers, body };
    }
    pending += 1;
    const done = () => (pending -= 1);
    const answer = fetchOf(input, init);
    answer.then(done, done);
    return answer;
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.initiatorType !== 'fetch') continue;
      requests.push({
        what:
          asked.reduce(
            (best, ask) =>
              Math.abs(ask.start - entry.startTime) < Math.abs((best?.start ?? Infinity) - entry.startTime)
                ? ask
                : best,
            null,
          )?.what ?? entry.name,
        start: entry.startTime,
        firstByte: entry.responseStart,
        end: entry.responseEnd,
        bytes: entry.encodedBodySize,
      });
    }
  }).observe({ type: 'resource', buffered: true });
  const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  // Status texts only, so that waiting never forces a layout of the whole page;
  // live collections, so that each wait step costs little beside a large page.
  const statusLines = [
    document.getElementsByClassName('muted-line'),
    document.getElementsByClassName('status-line'),
  ];
  const signInCards = document.getElementsByClassName('signin-card');
  const textShown = (text) =>
    statusLines.some((lines) => [...lines].some((element) => element.textContent.includes(text))) ||
    [...signInCards].some((card) =>
      [...card.getElementsByTagName('p')].some((element) => element.textContent.includes(text)),
    );
  window.__bench = {
    textShown,
    button: (text) =>
      [...document.querySelectorAll('button, [role=tab]')].find(
        (element) => element.textContent.trim() === text,
      ),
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
      if (counts.length === 0 || textShown('Loading trailers...') || textShown('Loading yard...'))
        return false;
      if (!expected) return true;
      const byLabel = Object.fromEntries(counts);
      return (
        byLabel['Total Trailers'] === expected.totalTrailers &&
        byLabel['Active Assignments'] === expected.activeAssignments &&
        byLabel['Open Positions'] === expected.openPositions
      );
    },
    wholeReads: () => wholeReads,
    /** No request has been in flight for `ms`: the screen has finished its own reads. */
    async quiet(ms) {
      let since = performance.now();
      while (performance.now() - since < ms) {
        if (pending > 0) since = performance.now();
        await new Promise((done) => setTimeout(done, 10));
      }
    },
    timeline: (start, end) => ({
      requests: requests.filter((request) => request.start >= start && request.start < end),
      tasks: tasks.filter((task) => task.start >= start && task.start < end),
    }),
    longest: (start, end) =>
      Math.max(
        0,
        ...tasks.filter((task) => task.start >= start && task.start < end).map((task) => task.duration),
      ),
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
    admin([
      'device',
      'approve',
      '--org',
      organization.organizationId,
      '--fingerprint',
      fingerprintOf(deviceIdOf(organization.organizationId, device.pem)),
    ]);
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
let timelined = false;
let answersTimed = false;
let answerTimes = '';

/**
 * The server's answers to the largest whole reads, asked again from here
 * with the page's own request (its token included) and timed to the first
 * byte and to the last; the page's resource timings leave these out, as the
 * backend is another origin.
 */
async function timeAnswers(reads) {
  const lines = [
    '  server answers to whole reads and to an older activity page, asked again from Node (median of 7: first byte, last byte, size)',
  ];
  for (const collection of ['yardPositions', 'trailers', 'trailerAssignments', 'olderActivityPage']) {
    const read = reads[collection];
    if (!read) continue;
    const firstBytes = [];
    const lasts = [];
    let bytes = 0;
    for (let run = 0; run < 7; run += 1) {
      const start = performance.now();
      const answer = await fetch(read.url, { method: 'POST', headers: read.headers, body: read.body });
      firstBytes.push(performance.now() - start);
      bytes = (await answer.arrayBuffer()).byteLength;
      lasts.push(performance.now() - start);
      if (!answer.ok) throw new Error(`the ${collection} read failed again: ${answer.status}`);
    }
    lines.push(
      `    ${collection.padEnd(20)} ${median(firstBytes).toFixed(1).padStart(7)} ms ${median(lasts).toFixed(1).padStart(7)} ms ${(bytes / 1e6).toFixed(2).padStart(6)} MB`,
    );
  }
  return lines.join('\n');
}
let traced = false;

/** The requests (sent, first byte, last byte, size) and long tasks, in ms from "Open Trellik". */
function printTimeline(shown, requests, tasks) {
  const at = (time) => (time - shown.start).toFixed(0).padStart(6);
  const rows = [
    ...requests.map((request) => ({
      start: request.start,
      text: `${at(request.start)} ${at(request.firstByte)} ${at(request.end)}  ${(request.bytes / 1e6).toFixed(2).padStart(6)} MB  ${request.what}`,
    })),
    ...tasks.map((task) => ({
      start: task.start,
      text: `${at(task.start)}  task ${task.duration.toFixed(0)} ms`,
    })),
  ].sort((a, b) => a.start - b.start);
  console.log(
    `timeline (ms from "Open Trellik": sent, first byte, last byte; first render at ${at(shown.rendered).trim()}, ${shown.elements} elements then)`,
  );
  for (const row of rows) console.log(`  ${row.text}`);
}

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
    // The device screen lists the enrollments as it opens; a person clicks after that, not into it.
    await page.evaluate(() => window.__bench.quiet(300));
    const tracing = TRACE && !traced;
    if (tracing) {
      traced = true;
      await browser.startTracing(page, {
        path: TRACE,
        categories: ['devtools.timeline', 'v8', 'disabled-by-default-devtools.timeline'],
      });
    }
    const profiler = PROFILE && !profiled ? await context.newCDPSession(page) : null;
    if (profiler) {
      profiled = true;
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.start');
    }
    // The renderer's own account of its main thread (busy time of its tasks, script time, heap), read between the stretches.
    const metrics = await context.newCDPSession(page);
    await metrics.send('Performance.enable');
    const metricsNow = async () =>
      Object.fromEntries(
        (await metrics.send('Performance.getMetrics')).metrics.map(({ name, value }) => [name, value]),
      );
    const beforeOpen = await metricsNow();
    const shown = await page.evaluate(async (expected) => {
      const bench = window.__bench;
      const start = performance.now();
      bench.button('Open Trellik').click();
      const rendered = await bench.until(() => bench.countsShown(expected), 'the first complete render');
      const all = document.getElementsByTagName('*');
      const byClass = {};
      for (const element of all) {
        const name = element.classList[0] ?? element.tagName.toLowerCase();
        byClass[name] = (byClass[name] ?? 0) + 1;
      }
      const top = Object.entries(byClass)
        .sort((a, b) => b[1] - a[1])
        .slice(0, 8)
        .map(([name, count]) => `${name} ${count}`);
      const elements = `${all.length} (${top.join(', ')})`;
      const tabOpened = performance.now();
      bench.button('Activity').click();
      const rows = await bench.until(
        () => !!document.querySelector('.activity-row'),
        'the first activity rows',
      );
      return { start, rendered, tabOpened, rows, elements };
    }, organization.counts);
    if (SHOTS && !shot) {
      shot = true;
      for (const [theme, width] of [
        ['light', 1280],
        ['light', 800],
        ['dark', 800],
        ['dark', 1280],
      ]) {
        if (theme === 'dark' && width === 800) await page.getByRole('button', { name: 'Dark theme' }).click();
        await page.setViewportSize({ width, height: 900 });
        await page.screenshot({ path: join(SHOTS, `activity-${theme}-${width}.png`) });
      }
    }
    const opened = await page.evaluate(async ({ start, rendered, tabOpened, rows }) => {
      const bench = window.__bench;
      const whole = await bench.until(() => {
        // A failed read also ends the loading; it must not pass for the whole log.
        if (bench.textShown('Unable to load Activity Log.'))
          throw new Error('the activity log failed to load');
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
    const afterWhole = await metricsNow();
    opened.busyToWhole = (afterWhole.TaskDuration - beforeOpen.TaskDuration) * 1000;
    // What the page keeps: the heap once garbage is collected.
    await metrics.send('HeapProfiler.collectGarbage');
    opened.heapAtWhole = (await metrics.send('Runtime.getHeapUsage')).usedSize / 1e6;
    // A manager then opens the Reports tab: the snapshot of seven whole reads, then the current report's table.
    const reports = NO_REPORTS
      ? {}
      : await page.evaluate(async () => {
          const bench = window.__bench;
          const start = performance.now();
          bench.button('Reports').click();
          const shown = await bench.until(() => {
            if (document.querySelector('.report-alert'))
              throw new Error(document.querySelector('.report-alert').textContent);
            return (
              !!document.querySelector('.report-paper .report-table tbody tr') &&
              !bench.textShown('Loading report…')
            );
          }, 'the report table');
          return { reportsTable: shown - start, longestReports: bench.longest(start, shown) };
        });
    Object.assign(opened, reports);
    if (TIMELINE && !timelined) {
      timelined = true;
      const { requests, tasks } = await page.evaluate(
        ({ start, end }) => window.__bench.timeline(start, end),
        { start: shown.start, end: shown.start + opened.wholeLog },
      );
      printTimeline(shown, requests, tasks);
    }
    if (tracing) await browser.stopTracing();
    if (!answersTimed && organization.counts) {
      answersTimed = true;
      answerTimes = await timeAnswers(await page.evaluate(() => window.__bench.wholeReads()));
    }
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

/** The page built without minifying, so that a profile names the page's own functions. */
async function unminifiedPage(backendUrl) {
  const outDir = mkdtempSync(join(tmpdir(), 'trellik-bench-page-'));
  const built = spawnSync(
    'npx',
    ['vite', 'build', '--logLevel', 'error', '--minify', 'false', '--outDir', outDir],
    {
      cwd: repoRoot,
      env: { ...process.env, VITE_TRELLIK_BACKEND_URL: backendUrl },
      encoding: 'utf8',
    },
  );
  if (built.status !== 0) throw new Error(`the page build failed:\n${built.stderr}`);
  return outDir;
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
  ['busyToWhole', 'main thread busy, "Open Trellik" to whole log', null],
  ['heapAtWhole', 'JS heap kept at the whole log (collected)', null, 'MB'],
  ['reportsTable', 'Reports tab opened to its report table', null],
  ['longestReports', 'longest main-thread task, Reports tab', null],
];

function report(title, runs) {
  const lines = [title];
  for (const [key, name, target, unit = 'ms'] of FIGURES) {
    if (runs.some((run) => run[key] === undefined)) continue;
    const values = runs.map((run) => run[key]);
    const middle = median(values);
    const all = values.map((value) => value.toFixed(0)).join(', ');
    const verdict = target === null ? '' : `  target <= ${target} ms: ${middle <= target ? 'met' : 'MISSED'}`;
    lines.push(
      `  ${name.padEnd(46)} median ${middle.toFixed(1).padStart(8)} ${unit.padEnd(2)}  (${all})${verdict}`,
    );
  }
  lines.push('  (a longest task of 0 means none over 50 ms: the long-task observer reports only those)');
  return lines.join('\n');
}

/**
 * Each figure of each size against the first size's, from the medians, with
 * the range of the single runs against the first size's median; the
 * organization's growth beside it. Figures that are "none over 50 ms" in the
 * first size have no ratio.
 */
function growthReport(sizes) {
  const [base, ...rest] = sizes;
  const lines = [
    `Growth against ${base.trailers.toLocaleString('en-US')} trailers (same run; medians, and the range of single runs)`,
  ];
  for (const [key, name, , unit = 'ms'] of FIGURES) {
    if (base.runs.some((run) => run[key] === undefined)) continue;
    const baseline = median(base.runs.map((run) => run[key]));
    const cells = rest.map(({ trailers, runs }) => {
      const values = runs.map((run) => run[key]);
      const grown = `${(trailers / base.trailers).toFixed(0)}x org`;
      if (baseline <= 0) return `${grown}: ${median(values).toFixed(0)} ${unit} (baseline none over 50 ms)`;
      const ratio = (value) => (value / baseline).toFixed(2);
      return `${grown}: ${ratio(median(values))}x (${ratio(Math.min(...values))} to ${ratio(Math.max(...values))})`;
    });
    lines.push(
      `  ${name.padEnd(46)} ${baseline.toFixed(0).padStart(6)} ${unit.padEnd(2)}  ${cells.join('   ')}`,
    );
  }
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
    for (let run = 0; run < RUNS; run += 1)
      runs.push(await timedRun(browser, site.origin, device, organization));
    const figures = report(`${name} (${RUNS} runs, Chromium ${browser.version()})`, runs);
    const text = answerTimes && organization.counts ? `${figures}\n${answerTimes}` : figures;
    answersTimed = false;
    return { text, runs };
  } finally {
    await stopServer();
    await site.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

const port = await freePort();
const pageDir = PROFILE
  ? await unminifiedPage(`http://127.0.0.1:${port}`)
  : await buildPage(`http://127.0.0.1:${port}`);
const browser = await launchBrowser();
try {
  if (ONLY !== 'demo' && TRAILERS.length === 0) {
    const { text } = await benchOrganization(
      'Large organization (5,000 trailers, 10,000 positions, 5,000 assignments, 1,000 customers, 100,000 activity records)',
      seedLarge,
      pageDir,
      port,
      browser,
    );
    console.log(text);
  }
  if (ONLY !== 'demo' && TRAILERS.length > 0) {
    const sizes = [];
    for (const trailers of TRAILERS) {
      const count = (factor) => Math.round((trailers * factor) / 5).toLocaleString('en-US');
      const { text, runs } = await benchOrganization(
        `Large organization scaled (${trailers.toLocaleString('en-US')} trailers, ${count(10)} positions, ${count(5)} assignments, ${count(1)} customers, ${count(100)} activity records)`,
        (dataDir) => seedLarge(dataDir, trailers),
        pageDir,
        port,
        browser,
      );
      console.log(text);
      sizes.push({ trailers, runs });
    }
    if (sizes.length > 1) console.log(growthReport(sizes));
  }
  if (ONLY !== 'big' && TRAILERS.length === 0)
    console.log((await benchOrganization('Demo organization', seedDemo, pageDir, port, browser)).text);
} finally {
  await browser.close();
  rmSync(pageDir, { recursive: true, force: true });
}
