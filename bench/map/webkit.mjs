// The yard map benchmark in WebKitGTK: the map harness (the real dashboard
// over an in-memory yard) shown in the desktop program's own window (a test
// build serves it from TRELLIK_TEST_PAGE_DIR) with compositing on and off
// (the settings file's `compositing`), and in a bare WebKitGTK window with
// WebKit's defaults as the memory baseline. The page is driven through a
// controller on 127.0.0.1 (the harness's followController): it mounts the
// dashboard, runs the 3-second pinch zoom and pan, then the same gesture with
// no position drawn, the floor of the same window in the same minute.
// Meanwhile the web process of each window (a child of the process started
// here, found through its process tree) is sampled for memory.
//
//   scripts/with-xvfb.sh node bench/map/webkit.mjs [--runs N] [--cores all|0,1|both]
//       [--windows bare,on,off,default] [--layouts builtin,grid] [--css 'style rules to try out']
//   scripts/with-xvfb.sh node bench/map/webkit.mjs --harness editor [--runs N] [--cores ...] [--windows on,off]
//   scripts/with-xvfb.sh node bench/map/webkit.mjs --screenshots DIR [--compositing on|off]
//       the program's window at 1280 and 800 px in both themes, and zoomed in
//       at 1280 px, for the built-in layout (the whole yard) and the large yard
//       (also at its right edge, where its docks are)
//
// Needs a display and a test build (TRELLIK_BUILD_DIR, default build/test).
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { descendantsOf, isZombie } from '../../src/shell/tests/desktop/harness.mjs';

const repo = fileURLToPath(new URL('../..', import.meta.url));
const buildDir = process.env.TRELLIK_BUILD_DIR ?? join(repo, 'build/test');
const trellik = process.env.TRELLIK_BIN ?? join(buildDir, 'bin/trellik');
const bare = join(buildDir, 'bin/bench_startup_bare');
const probe = join(buildDir, 'bin/trellik_x11_probe');
// --harness editor: the layout editor's harness (bench/layout/editor) instead,
// timing a position dragged and a row turned, each beside a standing-still floor.
const editor =
  process.argv.includes('--harness') && process.argv[process.argv.indexOf('--harness') + 1] === 'editor';
const harness = fileURLToPath(new URL(editor ? '../layout/editor' : './harness', import.meta.url));

const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const runs = Number(argument('--runs', 3));
const coreSets = { all: null, '0,1': '0,1', both: 'both' }[argument('--cores', 'both')];
const chosenWindows = argument('--windows', 'bare,on,off').split(',');
const layouts = argument('--layouts', 'builtin,grid').split(',');
const extraCss = argument('--css', '');
const shots = argument('--screenshots', '');
const shotCompositing = argument('--compositing', 'off');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Sorted values' p-quantile (nearest rank). */
function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
}

// --- the controller --------------------------------------------------------

/**
 * One page at a time: its job, the step it is to run next, the result it
 * posted last. Each window gets a session of its own; what a page of an
 * earlier window still asks or posts is answered "done" or dropped.
 */
const controller = { session: 0, job: null, pending: null, waiting: null, result: null };

function answer(response, status, body) {
  response.writeHead(status, {
    'content-type': 'application/json',
    'access-control-allow-origin': '*',
    'cache-control': 'no-store',
  });
  response.end(JSON.stringify(body));
}

const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const current = url.searchParams.get('session') === String(controller.session);
  if (request.method === 'GET' && url.pathname === '/job')
    return answer(response, 200, { ...controller.job, session: controller.session });
  if (request.method === 'GET' && url.pathname === '/next') {
    if (!current) return answer(response, 200, { step: 'done' });
    // Answered once the driver has a step for the page.
    const give = (step) => answer(response, 200, { step });
    if (controller.pending) {
      give(controller.pending);
      controller.pending = null;
    } else controller.waiting = give;
    return undefined;
  }
  if (request.method === 'POST' && url.pathname === '/result') {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      answer(response, 200, {});
      if (current) controller.result?.(JSON.parse(body));
    });
    return undefined;
  }
  return answer(response, 404, {});
});
server.listen(0, '127.0.0.1');
await once(server, 'listening');
const origin = `http://127.0.0.1:${server.address().port}`;

/** The page's next result (a step's, or "shown"); rejects after `ms`. */
function nextResult(ms, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`no answer from the page for ${what} in ${ms / 1000} s`)),
      ms,
    );
    controller.result = (result) => {
      clearTimeout(timer);
      controller.result = null;
      if (result.step === 'failed') reject(new Error(`the page failed: ${result.value}`));
      else resolve(result);
    };
  });
}

function giveStep(step) {
  if (controller.waiting) {
    controller.waiting(step);
    controller.waiting = null;
  } else controller.pending = step;
}

/** Has the page run `step` and resolves with its value. */
async function runStep(step, ms = 60_000) {
  const result = nextResult(ms, step);
  giveStep(step);
  return (await result).value;
}

// --- the windows and their processes -----------------------------------------

/** Resident and proportional set size (KiB) of the web processes below `pid`. */
function webProcessMemory(pid) {
  let rss = 0;
  let pss = 0;
  for (const child of descendantsOf(pid)) {
    try {
      if (!readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      rss += Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${child}/status`, 'utf8'))?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${child}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { rss, pss };
}

/** A fresh HOME whose settings file points the program at the controller. */
function makeHome(compositing) {
  const dir = mkdtempSync(join(tmpdir(), 'trellik-map-webkit-'));
  const env = {
    ...process.env,
    HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_CONFIG_HOME: join(dir, 'config'),
  };
  for (const key of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) mkdirSync(env[key]);
  mkdirSync(join(env.XDG_CONFIG_HOME, 'trellik'));
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'trellik', 'trellik.conf'),
    `backend = ${origin}\n${compositing ? `compositing = ${compositing}\n` : ''}`,
  );
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  return { dir, env };
}

/**
 * Starts a window on `outDir`'s harness: `kind` "trellik" (with `compositing`
 * "on", "off" or unset for the program's default) or "bare"; held to `cores`
 * when given.
 */
function startWindow(kind, compositing, cores, outDir) {
  const home = makeHome(compositing);
  controller.session += 1;
  controller.pending = null;
  controller.waiting = null;
  const command =
    kind === 'trellik'
      ? [trellik]
      : [bare, `${pathToFileURL(join(outDir, 'index.html')).href}?controller=${encodeURIComponent(origin)}`];
  const argv = cores ? ['taskset', '-c', cores, ...command] : command;
  const child = spawn(argv[0], argv.slice(1), {
    env: { ...home.env, ...(kind === 'trellik' ? { TRELLIK_TEST_PAGE_DIR: outDir } : {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const keep = (chunk) => (output = (output + chunk).slice(-4000));
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  return {
    pid: child.pid,
    output: () => output,
    async stop() {
      // Its web and network processes end once the window's process has; the
      // home goes only after them (they write their caches into it).
      const family = descendantsOf(child.pid);
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await Promise.race([once(child, 'exit'), sleep(10_000)]);
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
      for (
        let wait = 0;
        wait < 100 && family.some((pid) => existsSync(`/proc/${pid}`) && !isZombie(pid));
        wait += 1
      )
        await sleep(100);
      try {
        rmSync(home.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (error) {
        console.log(`could not remove ${home.dir}: ${error.message}`);
      }
    },
  };
}

// --- one measured window ----------------------------------------------------

function frameFigures({ pinch, pan }) {
  const all = [...pinch, ...pan];
  const sorted = [...all].sort((a, b) => a - b);
  const missed = (list) => list.filter((interval) => interval > 25).length;
  return {
    frames: all.length,
    median: percentile(sorted, 0.5),
    p95: percentile(sorted, 0.95),
    missed: missed(all),
    missedPinch: missed(pinch),
    missedPan: missed(pan),
  };
}

/** The editor harness's figures in one window, as its page formats them. */
async function measureEditor(kind, compositing, cores, outDir) {
  controller.job = {};
  const window = startWindow(kind, compositing, cores, outDir);
  try {
    await runStep('open', 120_000);
    const figures = [];
    for (const step of ['idle', 'drag', 'turnRow']) figures.push(...(await runStep(step)));
    giveStep('done');
    return figures;
  } catch (error) {
    throw new Error(`${kind} ${compositing ?? ''}: ${error.message}\n${window.output()}`);
  } finally {
    await window.stop();
  }
}

async function measure(kind, compositing, cores, layout, outDir) {
  controller.job = { layout, positions: 500, css: extraCss };
  const window = startWindow(kind, compositing, cores, outDir);
  const peak = { rss: 0, pss: 0 };
  const sampler = setInterval(() => {
    const now = webProcessMemory(window.pid);
    peak.rss = Math.max(peak.rss, now.rss);
    peak.pss = Math.max(peak.pss, now.pss);
  }, 200);
  try {
    const mount = await runStep('mount', 120_000);
    await sleep(500);
    const gesture = frameFigures(await runStep('zoomAndPan'));
    const afterGesture = webProcessMemory(window.pid);
    const floor = frameFigures(await runStep('zoomAndPanWithoutPositions'));
    giveStep('done'); // the page stops on it
    return { mount, gesture, floor, memory: afterGesture, peak };
  } catch (error) {
    throw new Error(`${kind} ${compositing ?? ''}: ${error.message}\n${window.output()}`);
  } finally {
    clearInterval(sampler);
    controller.pending = null;
    controller.waiting = null;
    await window.stop();
  }
}

// --- screenshots ----------------------------------------------------------------

/** A binary PPM as PNG (RGB, no filter). */
function pngOf(ppm) {
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  const [width, height] = [Number(header[1]), Number(header[2])];
  const pixels = ppm.subarray(header[0].length);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1)
    pixels.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

async function screenshots(outDir, folder) {
  mkdirSync(folder, { recursive: true });
  for (const layout of ['builtin', 'grid']) {
    for (const theme of ['light', 'dark']) {
      const views = [[1280, 0], [800, 0], [1280, 2], ...(layout === 'grid' ? [[1280, 2, 'right']] : [])];
      for (const [width, zoomIn, right] of views) {
        controller.job = {
          view: true,
          theme,
          layout,
          positions: 500,
          zoomIn,
          right,
          fit: layout === 'builtin' && !zoomIn,
        };
        const shown = nextResult(120_000, 'the map');
        const window = startWindow('trellik', shotCompositing, null, outDir);
        try {
          await shown;
          spawnSync(probe, ['resize', String(window.pid), String(width), '900']);
          await sleep(1500);
          const ppm = join(folder, 'shot.ppm');
          const taken = spawnSync(probe, ['shot', String(window.pid), ppm]);
          if (taken.status !== 0) throw new Error(`no picture of the window: ${taken.stderr}`);
          const file = join(
            folder,
            `webkit-map-${layout}-${theme}-${width}${zoomIn ? '-zoomed-in' : ''}${right ? '-right' : ''}-compositing-${shotCompositing}.png`,
          );
          writeFileSync(file, pngOf(readFileSync(ppm)));
          rmSync(ppm);
          console.log(file);
        } finally {
          await window.stop();
        }
      }
    }
  }
}

// --- the run ----------------------------------------------------------------------

const outDir = mkdtempSync(join(tmpdir(), 'trellik-map-harness-'));
try {
  for (const binary of [trellik, bare, probe]) {
    if (!existsSync(binary))
      throw new Error(`${binary} is missing: build the test build first (scripts/build.sh test)`);
  }
  await build({
    configFile: false,
    root: harness,
    base: './',
    logLevel: 'error',
    plugins: [react()],
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  if (shots) {
    await screenshots(outDir, shots);
  } else if (editor) {
    console.log(
      `Layout editor in the desktop program's window (test build), 500 positions, a row of 50, ${runs} runs`,
    );
    for (const cores of coreSets === 'both' ? [null, '0,1'] : [coreSets]) {
      for (let run = 1; run <= runs; run += 1) {
        for (const compositing of chosenWindows.filter((name) => name === 'on' || name === 'off')) {
          console.log(`${cores ? 'held to cores 0,1' : 'all cores'}, compositing ${compositing}, run ${run}`);
          for (const { name, value } of await measureEditor('trellik', compositing, cores, outDir)) {
            if (/95th percentile|over 25 ms/.test(name)) console.log(`  ${name.padEnd(66)} ${value}`);
          }
        }
      }
    }
  } else {
    const windows = [
      ['bare window, WebKit defaults (compositing on)', 'bare', undefined],
      ['Trellik, compositing on', 'trellik', 'on'],
      ['Trellik, compositing off', 'trellik', 'off'],
      ['Trellik, no compositing key (its default)', 'trellik', undefined],
    ].filter(([, kind, compositing]) =>
      chosenWindows.includes(kind === 'bare' ? 'bare' : (compositing ?? 'default')),
    );
    const coreList = coreSets === 'both' ? [null, '0,1'] : [coreSets];
    const ms = (value) => `${value.toFixed(1)} ms`;
    const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
    console.log(
      `Yard map in WebKitGTK windows of 1280 × 900 (test build of trellik), ${runs} runs; WebKit's own frame clock under Xvfb`,
    );
    const table = new Map();
    for (const cores of coreList) {
      for (const layout of layouts) {
        for (let run = 1; run <= runs; run += 1) {
          const results = [];
          for (const [name, kind, compositing] of windows) {
            let result;
            try {
              result = await measure(kind, compositing, cores, layout, outDir);
            } catch (error) {
              // A loaded machine now and then leaves a window without an answer; it is measured again once.
              console.log(`${name}: ${error.message.split('\n')[0]}; measuring it again`);
              result = await measure(kind, compositing, cores, layout, outDir);
            }
            results.push([name, result]);
          }
          const baseline = results.find(([name]) => name.startsWith('bare'))?.[1].memory ?? {
            rss: NaN,
            pss: NaN,
          };
          console.log(
            `${cores ? 'held to cores 0,1' : 'all cores'}, ${layout === 'builtin' ? 'built-in layout (50 positions, 33 trailers)' : '500-position yard (450 trailers)'}, run ${run}`,
          );
          for (const [name, r] of results) {
            const key = `${cores ?? 'all'}|${layout}|${name}`;
            if (!table.has(key)) table.set(key, []);
            table.get(key).push({
              p95: r.gesture.p95,
              floor: r.floor.p95,
              ratio: r.gesture.p95 / r.floor.p95,
              memory: r.memory.rss / baseline.rss,
              pss: r.memory.pss / baseline.pss,
            });
            console.log(
              `  ${name.padEnd(48)} zoom and pan: ${r.gesture.frames} frames, median ${ms(r.gesture.median)}, 95th percentile ${ms(r.gesture.p95)} (${(r.gesture.p95 / r.floor.p95).toFixed(2)} × the floor's ${ms(r.floor.p95)}), ${r.gesture.missed} over 25 ms (${r.gesture.missedPinch} pinching, ${r.gesture.missedPan} panning); ` +
                `web process ${mib(r.memory.rss)} resident, ${mib(r.memory.pss)} PSS after it (${(r.memory.rss / baseline.rss).toFixed(2)} × / ${(r.memory.pss / baseline.pss).toFixed(2)} × the bare window's), peak ${mib(r.peak.rss)}; mounted in ${ms(r.mount)}`,
            );
          }
        }
      }
    }
    console.log(
      'Medians over the runs [range]: zoom and pan 95th percentile, its ratio to the no-positions floor, web-process memory (resident; PSS) against the bare window',
    );
    const summary = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      return { median: percentile(sorted, 0.5), low: sorted[0], high: sorted[sorted.length - 1] };
    };
    for (const [key, rows] of table) {
      const [cores, layout, name] = key.split('|');
      const f = (pick, digits, unit) => {
        const s = summary(rows.map(pick));
        return `${s.median.toFixed(digits)}${unit} [${s.low.toFixed(digits)}–${s.high.toFixed(digits)}]`;
      };
      console.log(
        `  ${cores === 'all' ? 'all cores' : 'cores 0,1'}  ${layout === 'builtin' ? 'built-in' : '500 pos.'}  ${name.padEnd(48)} p95 ${f((r) => r.p95, 1, ' ms')}, ${f((r) => r.ratio, 2, ' ×')} the floor (floor ${f((r) => r.floor, 1, ' ms')}), memory ${f((r) => r.memory, 2, ' ×')}; ${f((r) => r.pss, 2, ' ×')}`,
      );
    }
  }
} finally {
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}
