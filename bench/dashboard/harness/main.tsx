// A page that shows the real dashboard over an in-memory cloud, for the
// benchmark in Chromium and for looking at the dashboard without a backend.
//   ?mode=bench              time the model, the first render and the activity search
//   ?mode=fixture&role=R     the small test organization, signed in with role R
// Results of the benchmark are left in window.benchResults.
import { createRoot } from 'react-dom/client';
import '../../../page/assets/app.css';
import { DashboardView } from '../../../page/operations/DashboardView';
import { DataSourceContext } from '../../../page/operations/dataSource';
import { fakeCloud, type FakeCloud } from '../../../page/operations/testing/fakeCloud';
import { ACCOUNT, organization } from '../../../page/operations/testing/fixture';
import { KEYSTROKES, measureModel, type Figure } from '../measure';
import { generateOrganization } from '../organization';

declare global {
  interface Window {
    benchResults?: Figure[] | { error: string };
  }
}

const params = new URLSearchParams(location.search);
const root = createRoot(document.getElementById('root')!);

function show(cloud: FakeCloud) {
  root.render(
    <DataSourceContext.Provider value={cloud.source}>
      <DashboardView />
    </DataSourceContext.Provider>,
  );
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** Milliseconds until `ready` holds, checked after each frame, including the frame that shows it. */
async function timeUntil(start: number, ready: () => boolean): Promise<number> {
  while (!ready()) await frame();
  await frame();
  return performance.now() - start;
}

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function bench() {
  const collections = generateOrganization();
  const figures = measureModel(collections);

  const cloud = fakeCloud(collections, { uid: 'bench-admin', email: 'owner@example.com' }, false);
  const loaded = () =>
    cloud.journal.includes('query auditLogs') &&
    cloud.inFlight === 0 &&
    !!document.querySelector('.summary-count');
  const started = performance.now();
  show(cloud);
  const firstRender = await timeUntil(started, loaded);

  const activityTab = [...document.querySelectorAll<HTMLButtonElement>('[role=tab]')].find(
    (tab) => tab.textContent === 'Activity',
  )!;
  const tabStart = performance.now();
  activityTab.click();
  const tabShown = await timeUntil(
    tabStart,
    () => cloud.inFlight === 0 && !!document.querySelector('.activity-row'),
  );

  const search = document.querySelector<HTMLInputElement>(
    'input[placeholder="Trailer, user, customer, position..."]',
  )!;
  const keystrokes: number[] = [];
  for (let round = 0; round < 3; round += 1) {
    for (const text of [...KEYSTROKES, '']) {
      const before = performance.now();
      // React renders a discrete input event before dispatch returns; the next frame paints it.
      typeInto(search, text);
      keystrokes.push(await timeUntil(before, () => true));
    }
  }
  keystrokes.sort((a, b) => a - b);
  return [
    ...figures,
    {
      name: 'dashboard mounted to first complete render (DOM)',
      median: firstRender,
      max: firstRender,
      target: 1500,
    },
    { name: 'Activity tab opened (re-read and first rows)', median: tabShown, max: tabShown },
    {
      name: 'activity search keystroke, re-render included',
      median: keystrokes[Math.floor(keystrokes.length / 2)],
      max: keystrokes[keystrokes.length - 1],
      target: 50,
    },
  ];
}

if (params.get('mode') === 'bench') {
  bench().then(
    (results) => (window.benchResults = results),
    (error) => (window.benchResults = { error: String(error?.stack ?? error) }),
  );
} else {
  show(fakeCloud(organization(params.get('role') ?? 'system_owner'), ACCOUNT));
}
