// The desktop program as a process: its one window, how it ends, a second
// copy beside the first, and the start without a display.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  closeProgram,
  closeWindow,
  descendantsOf,
  makeHome,
  startProgram,
  waitFor,
  waitForWindow,
  windowsOf,
  within,
} from './harness.mjs';

function webProcessesOf(pid) {
  return descendantsOf(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

test('opens one window "Trellik" of 1280 x 900 and exits 0 when it is closed', async () => {
  const home = makeHome();
  try {
    const program = startProgram(home.env);
    const windows = await waitForWindow(program);
    assert.deepEqual(windows, [{ width: 1280, height: 900, title: 'Trellik' }]);
    const exit = await closeProgram(program);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, exit.stderr);
  } finally {
    home.remove();
  }
});

test('a second copy opens its own window beside the first', async () => {
  const home = makeHome();
  try {
    const first = startProgram(home.env);
    await waitForWindow(first);
    const second = startProgram(home.env);
    await waitForWindow(second);
    assert.equal((await windowsOf(first.child.pid)).length, 1);

    assert.equal((await closeProgram(second)).code, 0);
    assert.equal(first.child.exitCode, null, 'closing the second copy ended the first');
    assert.equal((await closeProgram(first)).code, 0);
  } finally {
    home.remove();
  }
});

test('the page\'s dialogs are the program\'s own windows, titled "Trellik"; closing one answers Cancel', async () => {
  const home = makeHome();
  try {
    const program = startProgram({
      ...home.env,
      // The answer goes into the address of a reload, which the program itself
      // reports on standard output (the web process's copied console is
      // buffered and can be lost when the program ends).
      TRELLIK_TEST_PAGE_SCRIPT:
        "if (!location.search) setTimeout(() => { location.replace('index.html?answered=' + confirm('Remove trailer TR-104?')); }, 0)",
    });
    const windows = await waitFor(
      async () => {
        const shown = await windowsOf(program.child.pid);
        return shown.length === 2 ? shown : null;
      },
      'the dialog beside the main window',
      60000,
    );
    assert.deepEqual(
      windows.map((window) => window.title),
      ['Trellik', 'Trellik'],
      'no "JavaScript - trellik://app/index.html"',
    );
    // The window manager's close button on the dialog only (the main window is far larger).
    await closeWindow(program.child.pid, 1280);
    await waitFor(async () => (await windowsOf(program.child.pid)).length === 1, 'the dialog to close');
    await waitFor(
      () => /loaded trellik:\/\/app\/index\.html\?answered=false/.test(program.output()),
      'the answer Cancel',
    );
    assert.equal((await closeProgram(program)).code, 0);
  } finally {
    home.remove();
  }
});

test("the page's print call opens the print dialog over the main window; closing it leaves the program running", async () => {
  const home = makeHome();
  try {
    // "Print / Save PDF" calls window.print(); the program answers with GTK's print dialog.
    const program = startProgram({
      ...home.env,
      TRELLIK_TEST_PAGE_SCRIPT: 'setTimeout(() => window.print(), 0)',
    });
    const windows = await waitFor(
      async () => {
        const shown = await windowsOf(program.child.pid);
        return shown.length === 2 ? shown : null;
      },
      'the print dialog beside the main window',
      60000,
    );
    const dialog = windows.find((window) => window.title !== 'Trellik');
    assert.ok(dialog, `no print dialog among ${JSON.stringify(windows)}`);
    assert.equal(dialog.title, 'Print');
    await closeWindow(program.child.pid, 1280);
    await waitFor(async () => (await windowsOf(program.child.pid)).length === 1, 'the print dialog to close');
    assert.equal(program.child.exitCode, null);
    assert.equal((await closeProgram(program)).code, 0);
  } finally {
    home.remove();
  }
});

test('a crashed web process is replaced and the page loaded again', async () => {
  const home = makeHome();
  try {
    const program = startProgram(home.env);
    await waitFor(() => program.loads() === 1, 'the first page load');
    const [crashed] = webProcessesOf(program.child.pid);
    assert.ok(crashed, 'no web process found');
    process.kill(crashed, 'SIGKILL');
    await waitFor(() => program.loads() === 2, 'the page to load again');
    assert.equal(program.child.exitCode, null);
    assert.equal((await windowsOf(program.child.pid)).length, 1);
    assert.equal((await closeProgram(program)).code, 0);
  } finally {
    home.remove();
  }
});

test('without a display it ends with status 101 and one line on standard error', async () => {
  const home = makeHome();
  try {
    const env = { ...home.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const exit = await within(10000, startProgram(env).exit, 'the start without a display');
    assert.equal(exit.code, 101);
    assert.match(exit.stderr, /^trellik: .+\n$/);
  } finally {
    home.remove();
  }
});
