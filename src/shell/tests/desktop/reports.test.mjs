// The reports in the desktop program itself: the system owner of the demo
// organization exports the inventory as CSV (twice: the second copy gets a
// suffix, the first is kept) and as an Excel workbook; both land in the
// user's download folder under the report's name with the report's bytes,
// and the line beside the buttons says which file went where. Then "Print /
// Save PDF" opens the print dialog while the dashboard's live change feed is
// open (WebKit's own window.print waits for every open request, the feed
// never ends); Escape closes it and gives the button back, and Return in the
// dialog saves the report as a PDF. TRELLIK_SCREENSHOTS=DIR keeps the window
// while the dialog is open as DIR/desktop-preparing-print.png.
//
// trellik-server listens on a free port that the home's settings file names.
// Server binary: TRELLIK_SERVER_BIN, else the trellik-server beside TRELLIK_BIN.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readXlsx } from '../../../../page/reports/testing/xlsxReader.mjs';
import {
  makeHome,
  probeBin,
  seedDemo,
  startBackend,
  startUnderDriver,
  waitFor,
  windowsOf,
} from './harness.mjs';

/** trellik-server with the demo organization, named by the settings in `home`; resolves with the owner's sign-in. */
async function startDemoBackend(dataDir, home) {
  const password = 'demo password for the reports test';
  const email = seedDemo(dataDir, password).get('system_owner');
  return { ...(await startBackend(dataDir, { home })), email, password };
}

/** The text of the line beside the export buttons once it reads `pattern`. */
function savedLine(driver, pattern) {
  return waitFor(
    async () => {
      const text = await driver.executeScript(
        `return document.querySelector('.report-saved')?.textContent ?? ''`,
      );
      return pattern.test(text) ? text : null;
    },
    `the saved-file line to read ${pattern}`,
    20000,
  );
}

/** The first enabled element matching `selector` that shows (or is labelled) `label`. */
function find(driver, selector, label) {
  return waitFor(
    () =>
      driver.executeScript(
        `const [selector, label] = arguments;
         return [...document.querySelectorAll(selector)].find((el) =>
           (el.getAttribute('aria-label') ?? el.textContent).replace(/\\s+/g, ' ').trim() === label
           && !el.disabled) ?? null;`,
        selector,
        label,
      ),
    `${selector} "${label}"`,
    20000,
  );
}

async function type(driver, label, text) {
  const input = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('label')]
           .find((l) => l.querySelector('span')?.textContent.trim() === arguments[0])?.querySelector('input') ?? null;`,
        label,
      ),
    `the field "${label}"`,
    30000,
  ).catch(async (error) => {
    throw new Error(
      `${error.message}; the screen shows:\n${await driver.executeScript('return document.body.innerText')}`,
    );
  });
  // The form may still be settling (a remembered e-mail is filled in after the
  // first render), so type until the field holds exactly the text.
  await waitFor(async () => {
    await input.clear();
    await input.sendKeys(text);
    return (await input.getAttribute('value')) === text;
  }, `"${label}" to hold the text`);
}

describe('reports in the desktop program', () => {
  let home;
  let backend;
  let app;
  let driver;
  let day;

  before(async () => {
    home = makeHome();
    const dataDir = path.join(home.dir, 'server');
    mkdirSync(dataDir);
    backend = await startDemoBackend(dataDir, home);
    app = await startUnderDriver(home);
    driver = app.driver;
    await find(driver, 'h2', 'Sign in');
    await type(driver, 'Email', backend.email);
    await type(driver, 'Password', backend.password);
    await (await find(driver, 'button', 'Sign in')).click();
    await type(driver, 'Device name', 'Reports desk');
    await (await find(driver, 'button', 'Request device approval')).click();
    // The demo approves the system owner's first machine itself.
    await (await find(driver, 'button', 'Open Trellik')).click();
    await (await find(driver, '[role="tab"]', 'Reports')).click();
    await find(driver, 'h3', 'Trellik — Current Yard Inventory');
    const now = new Date();
    day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  });

  after(async () => {
    await app?.close();
    await backend?.stop();
    home?.remove();
  });

  test('CSV and Excel exports land in the download folder under their names, never overwritten', async () => {
    const folder = path.join(home.dir, 'Downloads');
    // A file is there once its name is; its content may still be on the way,
    // so it counts as arrived when two reads 300 ms apart agree.
    const arrived = (name) => {
      let last = null;
      return waitFor(
        () => {
          if (!existsSync(path.join(folder, name))) return null;
          const bytes = readFileSync(path.join(folder, name));
          const settled = last !== null && bytes.length > 0 && bytes.equals(last);
          last = bytes;
          return settled ? bytes : null;
        },
        name,
        20000,
      );
    };

    await (await find(driver, 'button', 'Export CSV')).click();
    const csv = await arrived(`trellik-inventory-${day}.csv`);
    assert.deepEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = csv.toString('utf8').slice(1).split('\r\n');
    assert.equal(lines[0], '"Trailer","Yard","Position","Customer","Status","Notes"');
    assert.equal(lines[2], '"TR-102","Larkfield Yard","P-002","Acme Foods","loaded",""');
    assert.equal(lines.length, 8);

    assert.equal(await savedLine(driver, /^Saved/), `Saved trellik-inventory-${day}.csv in ${folder}`);

    await (await find(driver, 'button', 'Export CSV')).click();
    const again = await arrived(`trellik-inventory-${day} (1).csv`);
    assert.deepEqual(again, csv);
    // The second copy's name is the program's, not the page's.
    assert.equal(
      await savedLine(driver, /^Saved .*\(1\)/),
      `Saved trellik-inventory-${day} (1).csv in ${folder}`,
    );

    await (await find(driver, 'button', 'Export Excel (.xlsx)')).click();
    assert.equal(
      await savedLine(driver, /^Saved .*xlsx/),
      `Saved trellik-inventory-${day}.xlsx in ${folder}`,
    );
    const book = readXlsx(await arrived(`trellik-inventory-${day}.xlsx`));
    assert.deepEqual(book.sheetNames, ['Report']);
    assert.equal(book.rows.get(1)[0].value, 'Trellik — Current Yard Inventory');
    assert.deepEqual(
      book.rows.get(5).map((cell) => cell.value),
      ['Trailer', 'Yard', 'Position', 'Customer', 'Status', 'Notes'],
    );
    assert.equal(book.rows.get(7)[0].value, 'TR-102');
    assert.deepEqual(readdirSync(folder).sort(), [
      `trellik-inventory-${day} (1).csv`,
      `trellik-inventory-${day}.csv`,
      `trellik-inventory-${day}.xlsx`,
    ]);
  });

  test('"Print / Save PDF" opens the print dialog at once beside the live feed and prints the report on screen', async () => {
    const pid = app.programPid();
    assert.ok(pid, 'the program under WebKitWebDriver was not found');
    // The change feed's request is open while the dashboard says "Live".
    await waitFor(
      () => driver.executeScript(`return document.querySelector('.live-indicator--live') !== null`),
      'the live change feed',
      20000,
    );
    const printDialog = () =>
      waitFor(
        async () => {
          const shown = await windowsOf(pid);
          return shown.find((window) => window.title === 'Print') ?? null;
        },
        'the print dialog',
        10000,
      );
    const preparing = () =>
      driver.executeScript(
        `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Preparing print…' && b.disabled)`,
      );

    // A dialog closed without printing gives the button back.
    await (await find(driver, 'button', 'Print / Save PDF')).click();
    await printDialog();
    assert.equal(await preparing(), true, 'the button says that printing is being prepared');
    execFileSync(probeBin, ['keys', String(pid), '1280', 'Escape']);
    await find(driver, 'button', 'Print / Save PDF');
    assert.equal((await windowsOf(pid)).length, 1);

    await (await find(driver, 'button', 'Print / Save PDF')).click();
    // WebKit's own print waits until every request of the page has ended,
    // which the live feed's never does: minutes later, if at all.
    const dialog = await printDialog();
    assert.ok(dialog.width < 1280);
    assert.equal(await preparing(), true);
    if (process.env.TRELLIK_SCREENSHOTS) {
      writeFileSync(
        path.join(process.env.TRELLIK_SCREENSHOTS, 'desktop-preparing-print.png'),
        await driver.takeScreenshot(),
        'base64',
      );
    }
    // "Print to File" is the only printer here; it writes into the download
    // folder under the report's name.
    execFileSync(probeBin, ['keys', String(pid), '1280', 'Down', 'Return']);
    const pdf = path.join(home.dir, 'Downloads', `trellik-inventory-${day}.pdf`);
    await waitFor(
      () =>
        existsSync(pdf) && readFileSync(pdf).length > 1000 && readFileSync(pdf).subarray(-6).includes('EOF'),
      pdf,
      20000,
    );
    const printed = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    assert.match(printed, /Trellik — Current Yard Inventory/);
    assert.match(printed, /TR-102/);
    assert.doesNotMatch(printed, /Export CSV|Sign in/);
    await find(driver, 'button', 'Print / Save PDF');
    assert.equal((await windowsOf(pid)).length, 1);
  });
});
