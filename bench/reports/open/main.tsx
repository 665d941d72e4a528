// The real Reports tab over the big organization in memory (no network, no
// SDK), timed in the page's own clock with the page's long tasks (over 50 ms)
// recorded in each stretch:
//   - the tab opened to its table (the reads, the snapshot's preparation,
//     the first report and its render);
//   - each report kind chosen in turn, and back to the inventory;
//   - the CSV export of the events and of the inventory.
// Each answer is handed out as copies of its documents made in a task of its
// own, as the SDK turns an answer into documents in one task. Two ways, in
// turn in each round: the page's (the activity log in pages, the preparation
// a slice at a time) and the baseline (the log in one whole read, the
// preparation in one go, as the page did before); and a stretch with the
// data in memory and the tab not open (the floor).
// Results go to window.benchResults.
import { createRoot, type Root } from 'react-dom/client';
import '../../../page/assets/app.css';
import { DataSourceContext } from '../../../page/operations/dataSource';
import { readUserProfile } from '../../../page/operations/records';
import type { ActivityCursor } from '../../../page/operations/activity/activityPages';
import type { DataSource } from '../../../page/operations/dataSource';
import type { StoredDocument } from '../../../page/operations/records';
import { fakeCloud } from '../../../page/operations/testing/fakeCloud';
import { ReportsView } from '../../../page/reports/ReportsView';
import { REPORT_TITLES, REPORT_TYPES, type ReportType } from '../../../page/reports/reportModel';
import { PAGE_REPORT_LOAD, type ReportLoadOptions } from '../../../page/reports/reportData';
import { ReportLoadContext } from '../../../page/reports/reportLoadContext';
import { PAGE_SLICES } from '../../../page/shell/slices';
import { BENCH_ORG, reportsOrganization } from '../bigOrganization';

declare global {
  interface Window {
    benchResults?: unknown;
  }
}

interface Stretch {
  mode: string;
  step: string;
  ms: number;
  longest: number;
  overFifty: number;
}

const tasks: { start: number; duration: number }[] = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) tasks.push({ start: entry.startTime, duration: entry.duration });
}).observe({ type: 'longtask', buffered: true });

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The stretch from `start` to the frame after `ready` first holds, with its long tasks. */
async function stretch(mode: string, step: string, start: number, ready: () => boolean): Promise<Stretch> {
  const deadline = start + 120_000;
  while (!ready()) {
    if (performance.now() > deadline) throw new Error(`timed out: ${mode}, ${step}`);
    await frame();
  }
  await frame();
  const end = performance.now();
  // Long-task entries are delivered after their task.
  await pause(60);
  const inside = tasks.filter((task) => task.start >= start && task.start < end);
  return {
    mode,
    step,
    ms: end - start,
    longest: Math.max(0, ...inside.map((task) => task.duration)),
    overFifty: inside.length,
  };
}

const statusShown = (text: string) =>
  [...document.querySelectorAll('.reports-view .muted-line')].some((line) => line.textContent === text);
const tableShown = () =>
  !!document.querySelector('.report-paper .report-table') &&
  !statusShown('Loading report…') &&
  !statusShown('Building report…');
const headingIs = (type: ReportType) =>
  document.querySelector('.report-paper h3')?.textContent === `Trellik — ${REPORT_TITLES[type]}`;

function choose(label: string, value: string) {
  const select = document.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!;
  setter.call(select, value);
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

function button(text: string): HTMLButtonElement {
  return [...document.querySelectorAll<HTMLButtonElement>('.report-actions button')].find(
    (b) => b.textContent === text,
  )!;
}

const WAYS: Record<'pages and slices' | 'whole, one go', ReportLoadOptions> = {
  'pages and slices': PAGE_REPORT_LOAD,
  'whole, one go': {
    slices: { ...PAGE_SLICES, budgetMs: Infinity },
    activityPageSize: Number.MAX_SAFE_INTEGER,
  },
};
type Way = keyof typeof WAYS;
const profile = readUserProfile({
  id: 'bench-owner',
  data: { organizationId: BENCH_ORG, role: 'system_owner', email: 'owner@bench.example.com' },
});

/**
 * The in-memory cloud with each answer copied in a task of its own, and the
 * activity log's pages cut from the log put newest first once (the test
 * cloud sorts the whole log for each page, which is not what is timed here).
 */
function copyingSource(
  collections: ReturnType<typeof reportsOrganization>,
  newestFirst: StoredDocument[],
): DataSource {
  const { source } = fakeCloud(collections, null, false);
  const answer = async <T,>(value: T): Promise<T> => {
    await pause(0);
    return structuredClone(value);
  };
  const at = new Map(newestFirst.map((record, index) => [record.id, index]));
  return {
    ...source,
    queryOrganization: async (name, organizationId) =>
      answer(await source.queryOrganization(name, organizationId)),
    readDocument: async (name, id) => answer(await source.readDocument(name, id)),
    readActivityPage: async (_organizationId, size, after: ActivityCursor | null) => {
      const from = after ? at.get(after.id)! + 1 : 0;
      return answer(newestFirst.slice(from, from + size));
    },
  };
}

async function session(
  mode: Way,
  collections: ReturnType<typeof reportsOrganization>,
  newestFirst: StoredDocument[],
  root: Root,
): Promise<Stretch[]> {
  const source = copyingSource(collections, newestFirst);
  const results: Stretch[] = [];
  const start = performance.now();
  root.render(
    <DataSourceContext.Provider value={source}>
      <ReportLoadContext.Provider value={WAYS[mode]}>
        <ReportsView profile={profile} />
      </ReportLoadContext.Provider>
    </DataSourceContext.Provider>,
  );
  results.push(await stretch(mode, 'tab opened to its table', start, tableShown));
  for (const type of [...REPORT_TYPES.filter((t) => t !== 'inventory'), 'inventory' as const]) {
    const at = performance.now();
    choose('Report', type);
    results.push(
      await stretch(mode, `report: ${REPORT_TITLES[type]}`, at, () => headingIs(type) && tableShown()),
    );
  }
  // Downloads go nowhere in the benchmark's browser; the file is still made.
  for (const type of ['events', 'inventory'] as const) {
    choose('Report', type);
    await frame();
    const at = performance.now();
    button('Export CSV').click();
    results.push(await stretch(mode, `CSV export: ${REPORT_TITLES[type]}`, at, () => true));
  }
  root.render(<></>);
  await frame();
  return results;
}

async function run() {
  const rounds = Number(new URLSearchParams(location.search).get('rounds') ?? 5);
  const collections = reportsOrganization();
  const newestFirst = await fakeCloud(collections, null, false).source.readActivityPage(
    BENCH_ORG,
    Number.MAX_SAFE_INTEGER,
    null,
  );
  const root = createRoot(document.getElementById('root')!);
  const results: Stretch[] = [];
  await pause(500);
  for (let round = 0; round < rounds; round++) {
    // Alternate which goes first, so that neither always finds a warm page.
    const order: Way[] =
      round % 2 ? ['whole, one go', 'pages and slices'] : ['pages and slices', 'whole, one go'];
    for (const mode of order) results.push(...(await session(mode, collections, newestFirst, root)));
    // The floor: the data in memory, the tab not open, for as long as an opening takes.
    const opened = results.filter((r) => r.step === 'tab opened to its table').map((r) => r.ms);
    const at = performance.now();
    await pause(Math.max(...opened));
    results.push(await stretch('floor', 'tab not opened', at, () => true));
  }
  return {
    results,
    counts: Object.fromEntries(Object.entries(collections).map(([name, list]) => [name, list?.length ?? 0])),
  };
}

/**
 * For looking at the tab: `?show=building` holds the preparation once it has
 * begun ("Building report…"), `?show=table` lets it finish; `&theme=dark`.
 */
async function show(what: string) {
  const params = new URLSearchParams(location.search);
  document.documentElement.dataset.theme = params.get('theme') ?? 'light';
  const collections = reportsOrganization();
  const newestFirst = await fakeCloud(collections, null, false).source.readActivityPage(
    BENCH_ORG,
    Number.MAX_SAFE_INTEGER,
    null,
  );
  const building = () => statusShown('Building report…');
  const held: ReportLoadOptions = {
    ...PAGE_REPORT_LOAD,
    slices: {
      ...PAGE_SLICES,
      yieldToPage: () => (building() ? new Promise<void>(() => {}) : PAGE_SLICES.yieldToPage()),
    },
  };
  createRoot(document.getElementById('root')!).render(
    <DataSourceContext.Provider value={copyingSource(collections, newestFirst)}>
      <ReportLoadContext.Provider value={what === 'building' ? held : PAGE_REPORT_LOAD}>
        <div className="dashboard">
          <ReportsView profile={profile} />
        </div>
      </ReportLoadContext.Provider>
    </DataSourceContext.Provider>,
  );
  while (!(what === 'building' ? building() : tableShown())) await frame();
  return { shown: what };
}

const showing = new URLSearchParams(location.search).get('show');
(showing ? show(showing) : run()).then(
  (results) => (window.benchResults = results),
  (failure: unknown) =>
    (window.benchResults = { error: String(failure instanceof Error ? failure.stack : failure) }),
);
