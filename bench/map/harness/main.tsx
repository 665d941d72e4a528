// A page that shows the real dashboard over an in-memory cloud holding one
// large yard (500 positions by default, 450 trailers on them, the built-in layout's
// aerial picture as background; or the built-in layout itself) and times the
// yard map in Chromium (run.mjs) and in WebKitGTK windows (webkit.mjs):
//   - dashboard mounted to the map's first complete paint (the Yard tab is
//     the start tab);
//   - the Yard tab chosen again from another tab to its complete paint;
//   - frame times during a scripted 3-second zoom and pan: a two-finger pinch
//     out and in, then a mouse drag across the canvas, as pointer events on
//     the canvas like a touch table and a mouse send them.
// The driver runs the steps of window.benchSteps one by one, or through a
// controller (followController).
import { createRoot } from 'react-dom/client';
import builtInLayout from '../../../server/layouts/larkfield-2025-v1.json';
import { DRAW_WHOLE_YARD_UP_TO } from '../../../page/map/culling';
import '../../../page/assets/app.css';
import { DashboardView } from '../../../page/operations/DashboardView';
import { DataSourceContext } from '../../../page/operations/dataSource';
import { fakeCloud, profile, stored, type Collections } from '../../../page/operations/testing/fakeCloud';

const params = new URLSearchParams(location.search);

/**
 * The yard to draw: `?positions=N` a larger grid yard (nine in ten occupied),
 * drawn only around the view; `?layout=builtin` the built-in layout's 50
 * positions (two in three occupied) instead of the grid; `?dwell=1` every
 * trailer on an open stay, a third of them past the warning limit and a third
 * past the alert limit, so the map draws its dwell marks. A driver with a
 * controller (see below) gives the same options as JSON.
 */
interface HarnessOptions {
  positions: number;
  layout: 'grid' | 'builtin';
  dwell: boolean;
}

function optionsFrom(values: { positions?: unknown; layout?: unknown; dwell?: unknown }): HarnessOptions {
  return {
    positions: Number(values.positions) || 500,
    layout: values.layout === 'builtin' ? 'builtin' : 'grid',
    dwell: values.dwell === '1' || values.dwell === true,
  };
}

let options = optionsFrom(Object.fromEntries(params));
const COLUMNS = 25;

function positionCount(): number {
  return options.layout === 'builtin' ? builtInLayout.positions.length : options.positions;
}

type PositionsAndTrailers = {
  yardPositions: ReturnType<typeof stored>[];
  trailers: ReturnType<typeof stored>[];
};

function builtInYard(): PositionsAndTrailers {
  const yardPositions = [];
  const trailers = [];
  for (const [i, position] of builtInLayout.positions.entries()) {
    const occupied = i % 3 !== 2;
    yardPositions.push(
      stored(`p${i}`, {
        yardId: 'Y',
        name: position.name,
        type: position.type,
        layoutX: position.layoutX,
        layoutY: position.layoutY,
        layoutWidth: position.layoutWidth,
        layoutHeight: position.layoutHeight,
        layoutRotation: position.layoutRotation,
        ...(occupied ? { occupiedByTrailerId: `t${i}` } : {}),
      }),
    );
    if (occupied) {
      trailers.push(
        stored(`t${i}`, {
          unitNumber: `TR-${1000 + i}`,
          status: ['available', 'empty', 'loaded'][i % 3],
          loadStatus: i % 2 ? 'loaded' : 'empty',
          positionId: `p${i}`,
        }),
      );
    }
  }
  return { yardPositions, trailers };
}

function gridYard(): PositionsAndTrailers {
  const POSITIONS = options.positions;
  const TRAILERS = POSITIONS === 500 ? 450 : Math.floor(POSITIONS * 0.9);
  const yardPositions = [];
  const trailers = [];
  for (let i = 0; i < POSITIONS; i += 1) {
    const dock = i % 25 === 24;
    const column = i % COLUMNS;
    const row = Math.floor(i / COLUMNS);
    const occupied = i < TRAILERS;
    yardPositions.push(
      stored(`p${i}`, {
        yardId: 'Y',
        name: dock ? `Dock ${row + 1}` : `P-${String(i + 1).padStart(3, '0')}`,
        type: dock ? 'dock' : 'parking',
        layoutX: 20 + column * 94,
        layoutY: 20 + row * 78,
        layoutWidth: 88,
        layoutHeight: 72,
        layoutRotation: row % 5 === 4 ? 180 : 0,
        ...(occupied ? { occupiedByTrailerId: `t${i}` } : {}),
      }),
    );
    if (occupied) {
      trailers.push(
        stored(`t${i}`, {
          unitNumber: `TR-${1000 + i}`,
          status: ['available', 'empty', 'loaded'][i % 3],
          loadStatus: i % 2 ? 'loaded' : 'empty',
          positionId: `p${i}`,
        }),
      );
    }
  }
  return { yardPositions, trailers };
}

function largeYard(): Collections {
  const { yardPositions, trailers } = options.layout === 'builtin' ? builtInYard() : gridYard();
  const POSITIONS = positionCount();
  return {
    users: [profile('bench-owner', 'system_owner')],
    yards: [
      stored('Y', {
        name: 'Bench Yard',
        isPrimary: true,
        mapPreset: 'larkfield-2025-v1',
        // The default canvas holds the 500 positions; a larger yard gets a taller one.
        ...(POSITIONS > 500
          ? { mapCanvasWidth: 2400, mapCanvasHeight: 40 + Math.ceil(POSITIONS / COLUMNS) * 78 }
          : {}),
      }),
    ],
    yardPositions,
    trailers,
    trailerAssignments: [],
    customers: [],
    auditLogs: [],
    ...(options.dwell ? { yardVisits: openStays(trailers.map((trailer) => trailer.id)) } : {}),
  };
}

function openStays(trailerIds: string[]) {
  const now = Date.now();
  const hours = [5, 60, 120];
  return trailerIds.map((trailerId, i) =>
    stored(`v${i}`, {
      trailerId,
      yardId: 'Y',
      arrivedAt: new Date(now - hours[i % 3]! * 3_600_000),
      departedAt: null,
    }),
  );
}

const frame = () =>
  new Promise<number>((resolve) => requestAnimationFrame((time) => setTimeout(() => resolve(time), 0)));

async function until(ready: () => boolean): Promise<void> {
  while (!ready()) await frame();
}

/**
 * Every position drawn (of a yard drawn only around the view, every one
 * there: the canvas is no longer busy) and the background image decoded:
 * the map's complete picture.
 */
function mapComplete(): boolean {
  const panel = document.querySelector('.yard-map')?.closest<HTMLElement>('.tab-panel');
  const image = document.querySelector<HTMLImageElement>('.map-background');
  const drawn = document.querySelectorAll('[data-position-id]').length;
  const busy = document.querySelector('[data-testid=map-canvas]')?.getAttribute('aria-busy') === 'true';
  return (
    !!panel &&
    !panel.hidden &&
    !busy &&
    (positionCount() > DRAW_WHOLE_YARD_UP_TO ? drawn > 0 : drawn === positionCount()) &&
    !!image &&
    image.complete &&
    image.naturalWidth > 0 &&
    image.style.visibility !== 'hidden'
  );
}

/** Milliseconds from `start` to the paint of the frame in which `ready` first holds. */
async function timeToPaint(start: number, ready: () => boolean): Promise<number> {
  await until(ready);
  // The next animation frame starts after the frame that painted it.
  await new Promise<number>((resolve) => requestAnimationFrame(resolve));
  return performance.now() - start;
}

function pointer(
  target: Element,
  type: string,
  pointerId: number,
  pointerType: string,
  x: number,
  y: number,
) {
  target.dispatchEvent(
    new PointerEvent(type, {
      bubbles: true,
      cancelable: true,
      pointerId,
      pointerType,
      clientX: x,
      clientY: y,
      button: 0,
      isPrimary: pointerId === 1,
    }),
  );
}

/** Frame intervals while a pinch and then a pan run for `ms` milliseconds. */
async function zoomAndPan(canvas: Element, ms: number): Promise<{ pinch: number[]; pan: number[] }> {
  const box = canvas.getBoundingClientRect();
  const cx = Math.min(box.left + 300, innerWidth / 2);
  const cy = Math.min(box.top + 200, innerHeight / 2);
  const intervals = { pinch: [] as number[], pan: [] as number[] };
  let last = await frame();
  const start = last;
  let phase: 'pinch' | 'pan' = 'pinch';
  pointer(canvas, 'pointerdown', 11, 'touch', cx - 50, cy);
  pointer(canvas, 'pointerdown', 12, 'touch', cx + 50, cy);
  for (;;) {
    const now = await frame();
    intervals[phase].push(now - last);
    last = now;
    const t = (now - start) / ms;
    if (t >= 1) break;
    if (t < 0.5) {
      // Spread from 100 px to 300 px and back: the zoom goes from the start zoom to three times it and back.
      const spread = 100 + 200 * Math.sin(Math.PI * (t / 0.5));
      pointer(canvas, 'pointermove', 12, 'touch', cx - 50 + spread, cy);
    } else {
      if (phase === 'pinch') {
        pointer(canvas, 'pointerup', 12, 'touch', cx + 50, cy);
        pointer(canvas, 'pointerup', 11, 'touch', cx - 50, cy);
        pointer(canvas, 'pointerdown', 1, 'mouse', cx, cy);
        phase = 'pan';
      }
      const u = (t - 0.5) / 0.5;
      pointer(canvas, 'pointermove', 1, 'mouse', cx - 400 * Math.sin(Math.PI * u), cy - 250 * u);
    }
  }
  pointer(canvas, 'pointerup', 1, 'mouse', cx, cy);
  return intervals;
}

const tab = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('[role=tab]')].find(
    (button) => button.textContent === name,
  )!;

/**
 * The benchmark's steps, run one at a time by the driver so that it can
 * read the CPU time Chromium's processes spent on each (wall times on a busy
 * machine include waiting for a core).
 */
const steps = {
  async mount(): Promise<number> {
    const cloud = fakeCloud(largeYard(), { uid: 'bench-owner', email: 'owner@example.com' }, false);
    const root = createRoot(document.getElementById('root')!);
    const mounted = performance.now();
    root.render(
      <DataSourceContext.Provider value={cloud.source}>
        <DashboardView />
      </DataSourceContext.Provider>,
    );
    return timeToPaint(mounted, mapComplete);
  },
  async leaveYard(): Promise<void> {
    tab('Trailer List').click();
    await until(() => !mapComplete());
    await frame();
    await frame();
  },
  async chooseYard(): Promise<number> {
    const chosen = performance.now();
    tab('Yard').click();
    return timeToPaint(chosen, mapComplete);
  },
  async zoomAndPan(): Promise<{ pinch: number[]; pan: number[] }> {
    const canvas = document.querySelector('[data-testid=map-canvas]')!;
    canvas.scrollIntoView({ block: 'start' });
    await frame();
    return zoomAndPan(canvas, 3000);
  },
  /** Floor: frame intervals over 3 s while nothing happens on the page. */
  async idle(): Promise<{ pinch: number[]; pan: number[] }> {
    const intervals: number[] = [];
    let last = await frame();
    const start = last;
    while (last - start < 3000) {
      const now = await frame();
      intervals.push(now - last);
      last = now;
    }
    return { pinch: intervals.slice(0, intervals.length / 2), pan: intervals.slice(intervals.length / 2) };
  },
  /** Floor: the same zoom and pan with every position hidden, over the picture alone. */
  async zoomAndPanWithoutPositions(): Promise<{ pinch: number[]; pan: number[] }> {
    const canvas = document.querySelector('[data-testid=map-canvas]')!;
    const hide = document.createElement('style');
    hide.textContent = '.map-position { display: none; }';
    document.head.append(hide);
    try {
      canvas.scrollIntoView({ block: 'start' });
      canvas.closest('.map-viewport')!.scrollTo({ left: 0, top: 0 });
      await frame();
      await frame();
      return await zoomAndPan(canvas, 3000);
    } finally {
      hide.remove();
    }
  },
};

declare global {
  interface Window {
    benchSteps?: typeof steps;
  }
}

function showMap(role: string) {
  // For looking at the map: the same yard, signed in with the given role.
  const collections = largeYard();
  collections.users = [profile('bench-owner', role)];
  const cloud = fakeCloud(collections, { uid: 'bench-owner', email: 'owner@example.com' });
  createRoot(document.getElementById('root')!).render(
    <DataSourceContext.Provider value={cloud.source}>
      <DashboardView />
    </DataSourceContext.Provider>,
  );
}

/**
 * A driver that cannot reach into the page (the desktop program's own window,
 * a bare WebKitGTK window) runs a controller on 127.0.0.1: the page asks it
 * for its options (GET /job), then for one step after another (GET /next),
 * and posts each step's result (POST /result) until the step is "done". A
 * job with `view` shows the map for a look, in `theme`, and posts "shown"
 * once it is complete. The controller's origin comes as `?controller=` or, in
 * the desktop program, as the backend the program was pointed at.
 */
async function followController(controller: string) {
  let session = '';
  const get = async (path: string) =>
    (await fetch(`${controller}${path}?session=${session}`, { cache: 'no-store' })).json();
  const post = (body: unknown) =>
    fetch(`${controller}/result?session=${session}`, { method: 'POST', body: JSON.stringify(body) });
  try {
    const job = await get('/job');
    session = String(job.session);
    options = optionsFrom(job);
    if (job.css) {
      // Style rules to try out (the driver's --css).
      const style = document.createElement('style');
      style.textContent = job.css;
      document.head.append(style);
    }
    if (job.view) {
      localStorage.setItem('trellik-theme', job.theme === 'dark' ? 'dark' : 'light');
      showMap(job.role ?? 'system_owner');
      await until(mapComplete);
      // The map in the window, the whole yard (`fit`) or zoomed in `zoomIn` steps for a closer look.
      if (job.fit)
        [...document.querySelectorAll('button')].find((button) => button.textContent === 'Fit Yard')?.click();
      for (let i = 0; i < (Number(job.zoomIn) || 0); i += 1) {
        document
          .querySelector<HTMLButtonElement>('button[aria-label="Zoom in"], button[title="Zoom in"]')
          ?.click();
        await frame();
      }
      const viewport = document.querySelector('.map-viewport');
      viewport?.scrollIntoView({ block: 'end' });
      // `right`: the yard's right edge, where the grid yard's docks are.
      if (job.right && viewport) viewport.scrollLeft = viewport.scrollWidth;
      await new Promise((resolve) => setTimeout(resolve, 500));
      await until(mapComplete);
      await frame();
      await frame();
      await post({ step: 'shown', value: null });
      return;
    }
    for (;;) {
      const { step } = await get('/next');
      if (step === 'done') return;
      const value = await steps[step as keyof typeof steps]();
      await post({ step, value: value ?? null });
    }
  } catch (error) {
    await post({ step: 'failed', value: String(error) }).catch(() => undefined);
  }
}

declare global {
  interface Window {
    __TRELLIK_BACKEND_URL__?: string;
  }
}

const controller =
  params.get('controller') ?? (params.get('mode') === null ? window.__TRELLIK_BACKEND_URL__ : undefined);
if (params.get('mode') === 'view') {
  showMap(params.get('role') ?? 'system_owner');
} else if (controller) {
  void followController(controller);
} else {
  window.benchSteps = steps;
}
