// A page that shows the real dashboard over an in-memory cloud holding one
// large yard (500 positions, the first 50 of them one parking row), opens the
// layout editor as the system owner and times frames in Chromium:
//   - 3 s of dragging one position across the canvas (pointer events as a
//     mouse sends them);
//   - 3 s of turning the row of 50 with its toolbar's "↻", one click a frame.
// The driver runs the steps of window.benchSteps one by one.
import { createRoot } from 'react-dom/client';
import '../../../page/assets/app.css';
import { DashboardView } from '../../../page/operations/DashboardView';
import { DataSourceContext } from '../../../page/operations/dataSource';
import { fakeCloud, profile, stored, type Collections } from '../../../page/operations/testing/fakeCloud';

interface Figure {
  name: string;
  value: string;
}

declare global {
  interface Window {
    benchSteps?: {
      open(): Promise<void>;
      idle(): Promise<Figure[]>;
      drag(): Promise<Figure[]>;
      turnRow(): Promise<Figure[]>;
      showTurnedRow(): Promise<void>;
    };
  }
}

const POSITIONS = 500;
const ROW = 50;

function largeYard(): Collections {
  const yardPositions = [];
  for (let i = 0; i < POSITIONS; i += 1) {
    const column = i % 25;
    const line = Math.floor(i / 25);
    yardPositions.push(
      stored(`p${i}`, {
        yardId: 'Y',
        name: `P-${String(i + 1).padStart(3, '0')}`,
        type: 'parking',
        layoutX: 20 + column * 94,
        layoutY: 20 + line * 78,
        layoutWidth: 88,
        layoutHeight: 72,
        layoutRotation: 0,
        ...(i < ROW ? { rowId: 'parking-row-bench', rowName: 'Bench Row', rowOrder: i } : {}),
      }),
    );
  }
  return {
    users: [profile('bench-owner', 'system_owner')],
    yards: [stored('Y', { name: 'Bench Yard', isPrimary: true })],
    yardPositions,
    trailers: [],
    trailerAssignments: [],
    customers: [],
    auditLogs: [],
  };
}

const frame = () =>
  new Promise<number>((resolve) => requestAnimationFrame((time) => setTimeout(() => resolve(time), 0)));

async function until(ready: () => boolean): Promise<void> {
  while (!ready()) await frame();
}

function pointer(target: EventTarget, type: string, x: number, y: number) {
  target.dispatchEvent(
    new PointerEvent(type, {
      bubbles: true,
      cancelable: true,
      pointerId: 1,
      pointerType: 'mouse',
      clientX: x,
      clientY: y,
      button: 0,
      isPrimary: true,
    }),
  );
}

function button(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll<HTMLButtonElement>('button')].find(
    (b) => b.textContent === name || b.getAttribute('aria-label') === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

function outerBox(positionId: string): HTMLElement {
  return document.querySelector<HTMLElement>(`[data-position-id="${positionId}"]`)!.parentElement!;
}

/** Frame intervals while `step(t)` runs once a frame for `ms` milliseconds. */
async function timed(ms: number, step: (t: number) => void): Promise<number[]> {
  const intervals: number[] = [];
  let last = await frame();
  const start = last;
  for (;;) {
    const now = await frame();
    intervals.push(now - last);
    last = now;
    const t = (now - start) / ms;
    if (t >= 1) break;
    step(t);
  }
  return intervals;
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}

function figures(label: string, intervals: number[]): Figure[] {
  const sorted = [...intervals].sort((a, b) => a - b);
  const ms = (value: number) => `${value.toFixed(1)} ms`;
  return [
    { name: `${label}: frames`, value: `${intervals.length}` },
    { name: `${label}: frame time, median`, value: ms(percentile(sorted, 0.5)) },
    {
      name: `${label}: frame time, 95th percentile`,
      value: `${ms(percentile(sorted, 0.95))} (target ≤ 16.7 ms)`,
    },
    { name: `${label}: frames over 16.7 ms`, value: `${intervals.filter((i) => i > 16.7).length}` },
    // A frame shown a display refresh late lasts about 33 ms; one over 25 ms missed a refresh.
    {
      name: `${label}: frames over 25 ms (a refresh missed)`,
      value: `${intervals.filter((i) => i > 25).length}`,
    },
  ];
}

/** Every position drawn, the editor open and the canvas scrolled into view. */
async function open(): Promise<void> {
  const cloud = fakeCloud(largeYard(), { uid: 'bench-owner', email: 'owner@example.com' }, false);
  createRoot(document.getElementById('root')!).render(
    <DataSourceContext.Provider value={cloud.source}>
      <DashboardView />
    </DataSourceContext.Provider>,
  );
  await until(() => document.querySelectorAll('[data-position-id]').length === POSITIONS);
  button('Edit Yard Layout').click();
  await until(() => document.querySelector('.map-canvas--editing') !== null);
  document.querySelector('[data-testid=map-canvas]')!.scrollIntoView({ block: 'start' });
  await frame();
}

/** Drags P-300 around a circle of 200 px. */
async function drag(): Promise<Figure[]> {
  const target = outerBox('p300');
  const rect = target.getBoundingClientRect();
  const x0 = rect.left + 10;
  const y0 = rect.top + 10;
  pointer(target, 'pointerdown', x0, y0);
  await frame();
  const intervals = await timed(3000, (t) =>
    pointer(
      window,
      'pointermove',
      x0 + 200 * Math.sin(2 * Math.PI * t),
      y0 + 200 * (1 - Math.cos(2 * Math.PI * t)),
    ),
  );
  pointer(window, 'pointerup', x0, y0);
  await frame();
  return figures('dragging one of 500 positions', intervals);
}

/** Selects the row through a member's handle, then turns it a degree a frame. */
async function turnRow(): Promise<Figure[]> {
  pointer(outerBox('p10'), 'pointerdown', 0, 0);
  pointer(window, 'pointerup', 0, 0);
  await until(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'SELECT ROW'));
  button('SELECT ROW').click();
  await until(() => document.querySelector('.row-toolbar') !== null);
  await frame();
  const clockwise = () =>
    document.querySelector<HTMLButtonElement>('.row-toolbar [aria-label="Rotate clockwise"]')!;
  const intervals = await timed(3000, () => clockwise().click());
  return figures('turning a row of 50 (one step a frame)', intervals);
}

/** Floor: frame intervals over 3 s with the editor open and nothing happening. */
async function idle(): Promise<Figure[]> {
  return figures('floor: 3 s standing still', await timed(3000, () => {}));
}

/** For looking at the editor: the row selected and turned 15 degrees. */
async function showTurnedRow(): Promise<void> {
  pointer(outerBox('p10'), 'pointerdown', 0, 0);
  pointer(window, 'pointerup', 0, 0);
  await until(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'SELECT ROW'));
  button('SELECT ROW').click();
  await until(() => document.querySelector('.row-toolbar') !== null);
  for (let i = 0; i < 15; i += 1)
    document.querySelector<HTMLButtonElement>('.row-toolbar [aria-label="Rotate clockwise"]')!.click();
  await frame();
  await frame();
}

/** The benchmark's steps, run one at a time by the driver, which reads the CPU time each used. */
const steps = { open, idle, drag, turnRow, showTurnedRow };

/**
 * In a WebKitGTK window (bench/map/webkit.mjs --harness editor) the steps come
 * from a controller on 127.0.0.1, as in the map harness: GET /job, then GET
 * /next and POST /result for each step until "done".
 */
async function followController(controller: string) {
  let session = '';
  const get = async (path: string) =>
    (await fetch(`${controller}${path}?session=${session}`, { cache: 'no-store' })).json();
  const post = (body: unknown) =>
    fetch(`${controller}/result?session=${session}`, { method: 'POST', body: JSON.stringify(body) });
  try {
    session = String((await get('/job')).session);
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

const controller = new URLSearchParams(location.search).get('controller') ?? window.__TRELLIK_BACKEND_URL__;
if (controller) void followController(controller);
else window.benchSteps = steps;
