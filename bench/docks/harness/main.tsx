// A page that shows the real dashboard over an in-memory cloud holding a yard
// of 20 dock doors with 400 slots today (20 a door, 72 minutes each), signed
// in as an admin, and times the Docks view in Chromium:
//   - the Docks tab chosen to its first paint with every slot drawn;
//   - frame intervals while a slot is dragged along its row and across the
//     doors for 3 seconds (pointer events, as a mouse sends them), beside
//     the same 3 seconds standing still.
// The driver runs the steps of window.benchSteps one by one.
import { createRoot } from 'react-dom/client';
import '../../../page/assets/app.css';
import { DashboardView } from '../../../page/operations/DashboardView';
import { DataSourceContext } from '../../../page/operations/dataSource';
import { fakeCloud, profile, stored, type Collections } from '../../../page/operations/testing/fakeCloud';

const DOORS = 20;
const SLOTS_A_DOOR = 20;

function dockYard(): Collections {
  const day = new Date();
  day.setHours(0, 0, 0, 0);
  const yardPositions = [];
  const dockAppointments = [];
  for (let d = 0; d < DOORS; d += 1) {
    yardPositions.push(
      stored(`d${d}`, {
        yardId: 'Y',
        name: `Dock ${d + 1}`,
        type: 'dock',
        layoutX: 20 + d * 94,
        layoutY: 20,
        layoutWidth: 88,
        layoutHeight: 72,
      }),
    );
    for (let k = 0; k < SLOTS_A_DOOR; k += 1) {
      const startsAt = new Date(day.getTime() + k * 72 * 60_000);
      dockAppointments.push(
        stored(`s${d}-${k}`, {
          yardId: 'Y',
          positionId: `d${d}`,
          positionName: `Dock ${d + 1}`,
          startsAt,
          endsAt: new Date(startsAt.getTime() + 60 * 60_000),
          direction: k % 2 ? 'outbound' : 'inbound',
          carrierName: `Carrier ${k}`,
          reference: `REF-${d}-${k}`,
          status: ['booked', 'arrived', 'at_door', 'done'][k % 4],
        }),
      );
    }
  }
  return {
    users: [profile('bench-admin', 'admin')],
    yards: [stored('Y', { name: 'Bench Yard', isPrimary: true })],
    yardPositions,
    trailers: [],
    trailerAssignments: [],
    customers: [],
    auditLogs: [],
    dockAppointments,
  };
}

const frame = () =>
  new Promise<number>((resolve) => requestAnimationFrame((time) => setTimeout(() => resolve(time), 0)));

async function until(ready: () => boolean): Promise<void> {
  while (!ready()) await frame();
}

const allDrawn = () => {
  const panel = document.querySelector('.docks-view')?.closest<HTMLElement>('.tab-panel');
  return !!panel && !panel.hidden && document.querySelectorAll('.dock-slot').length === DOORS * SLOTS_A_DOOR;
};

async function timeToPaint(start: number, ready: () => boolean): Promise<number> {
  await until(ready);
  await new Promise<number>((resolve) => requestAnimationFrame(resolve));
  return performance.now() - start;
}

function pointer(target: Element, type: string, x: number, y: number) {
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

const tab = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('[role=tab]')].find(
    (button) => button.textContent === name,
  )!;

async function intervalsFor(ms: number, each: (t: number) => void): Promise<number[]> {
  const intervals: number[] = [];
  let last = await frame();
  const start = last;
  for (;;) {
    const now = await frame();
    intervals.push(now - last);
    last = now;
    const t = (now - start) / ms;
    if (t >= 1) break;
    each(t);
  }
  return intervals;
}

const steps = {
  async mount(): Promise<void> {
    const cloud = fakeCloud(dockYard(), { uid: 'bench-admin', email: 'admin@example.com' }, false);
    createRoot(document.getElementById('root')!).render(
      <DataSourceContext.Provider value={cloud.source}>
        <DashboardView />
      </DataSourceContext.Provider>,
    );
    await until(() => document.querySelectorAll('[role=tab]').length > 0);
    // The slots are read once; the Docks tab then shows them.
    await new Promise((done) => setTimeout(done, 300));
  },
  async chooseDocks(): Promise<number> {
    const chosen = performance.now();
    tab('Docks').click();
    return timeToPaint(chosen, allDrawn);
  },
  async leaveDocks(): Promise<void> {
    tab('Trailer List').click();
    await frame();
    await frame();
  },
  async drag(): Promise<number[]> {
    const grid = document.querySelector('.docks-grid')!;
    grid.scrollIntoView({ block: 'start' });
    const slot = document.querySelector<HTMLElement>('.dock-slot')!;
    const rows = document.querySelector('.docks-rows')!;
    const box = slot.getBoundingClientRect();
    const x = box.left + 10;
    const y = box.top + box.height / 2;
    await frame();
    pointer(slot, 'pointerdown', x, y);
    let drafted = false;
    const intervals = await intervalsFor(3000, (t) => {
      drafted ||= document.querySelector('.dock-draft') !== null;
      // Along the row and back, and down across the doors and back.
      pointer(rows, 'pointermove', x + 500 * Math.sin(Math.PI * t), y + 56 * 8 * Math.sin(Math.PI * t));
    });
    pointer(rows, 'pointercancel', x, y);
    if (!drafted) throw new Error('the drag drew no draft');
    return intervals;
  },
  async idle(): Promise<number[]> {
    return intervalsFor(3000, () => undefined);
  },
};

declare global {
  interface Window {
    benchSteps: typeof steps;
  }
}
window.benchSteps = steps;
