// Where a benchmark step's frame time goes: records a Chromium trace around
// the step and sums, per thread, the time and count of the rendering work
// (script, style recalculation, layout, paint, layer updates, raster,
// compositor frames). CPU time (the trace's thread time) is used where the
// trace gives it, so a busy machine's waiting does not count.
// TRACE_INVALIDATIONS=1 also records what invalidated style and paint.
import { readFile } from 'node:fs/promises';

const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'blink',
  'cc',
  'viz',
  'v8',
  'toplevel',
  ...(process.env.TRACE_INVALIDATIONS ? ['disabled-by-default-devtools.timeline.invalidationTracking'] : []),
];

/** The work reported, by trace event name, in reading order. */
const WORK = [
  ['RunTask', 'tasks (all work)'],
  ['FunctionCall', 'script: function calls'],
  ['EventDispatch', 'script: event dispatch'],
  ['FireAnimationFrame', 'script: animation frames'],
  ['UpdateLayoutTree', 'style recalculation'],
  ['Layout', 'layout'],
  ['PrePaint', 'pre-paint'],
  ['Paint', 'paint'],
  ['Layerize', 'layerization'],
  ['UpdateLayer', 'layer updates'],
  ['Commit', 'commit to compositor'],
  ['RasterTask', 'raster'],
  ['ImageDecodeTask', 'image decode'],
  ['MinorGC', 'minor GC'],
  ['MajorGC', 'major GC'],
];

export async function traced(browser, page, file, run) {
  await browser.startTracing(page, { path: file, categories: CATEGORIES });
  try {
    return await run();
  } finally {
    await browser.stopTracing();
  }
}

/** Lines summing the trace's work per thread: `thread: name n× total ms`. */
export async function summarize(file) {
  const { traceEvents } = JSON.parse(await readFile(file, 'utf8'));
  const threadNames = new Map();
  for (const e of traceEvents) {
    if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const sums = new Map();
  for (const e of traceEvents) {
    if (e.ph !== 'X' || typeof e.dur !== 'number') continue;
    if (!WORK.some(([name]) => name === e.name)) continue;
    const thread = (threadNames.get(`${e.pid}:${e.tid}`) ?? 'unnamed').replace(/\d+$/, '');
    const key = `${thread}\u0000${e.name}`;
    const sum = sums.get(key) ?? { count: 0, ms: 0 };
    sum.count += 1;
    sum.ms += (e.tdur ?? e.dur) / 1000;
    sums.set(key, sum);
  }
  const threads = [...new Set([...sums.keys()].map((key) => key.split('\u0000')[0]))].sort();
  const lines = [];
  for (const thread of threads) {
    for (const [name, label] of WORK) {
      const sum = sums.get(`${thread}\u0000${name}`);
      if (sum && sum.ms >= 0.5)
        lines.push(
          `${thread.padEnd(22)} ${label.padEnd(26)} ${String(sum.count).padStart(5)}× ${sum.ms.toFixed(1).padStart(8)} ms`,
        );
    }
  }
  return lines;
}
