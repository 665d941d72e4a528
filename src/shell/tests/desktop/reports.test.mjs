// The reports in the desktop program itself: the system owner of the demo
// organization exports the inventory as CSV (twice: the second copy gets a
// suffix, the first is kept) and as an Excel workbook, and both land in the
// user's download folder under the report's name with the report's bytes.
//
// The print dialog is not proven here: under WebKitWebDriver the web view
// returns from window.print() at once without asking the program to print.
//
// The page talks to the backend origin compiled into it (127.0.0.1:8790), so
// trellik-server must listen exactly there. Server binary: TRELLIK_SERVER_BIN,
// else the trellik-server beside TRELLIK_BIN.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readXlsx } from '../../../../page/reports/testing/xlsxReader.mjs';
import { makeHome, seedDemo, startBackend, startUnderDriver, waitFor } from './harness.mjs';

/** trellik-server with the demo organization on the page's backend origin; resolves with the owner's sign-in. */
async function startDemoBackend(dataDir) {
  const password = 'demo password for the reports test';
  const email = seedDemo(dataDir, password).get('system_owner');
  return { ...(await startBackend(dataDir)), email, password };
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
    throw new Error(`${error.message}; the screen shows:\n${await driver.executeScript('return document.body.innerText')}`);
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
    backend = await startDemoBackend(dataDir);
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
      return waitFor(() => {
        if (!existsSync(path.join(folder, name))) return null;
        const bytes = readFileSync(path.join(folder, name));
        const settled = last !== null && bytes.length > 0 && bytes.equals(last);
        last = bytes;
        return settled ? bytes : null;
      }, name, 20000);
    };

    await (await find(driver, 'button', 'Export CSV')).click();
    const csv = await arrived(`trellik-inventory-${day}.csv`);
    assert.deepEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = csv.toString('utf8').slice(1).split('\r\n');
    assert.equal(lines[0], '"Trailer","Yard","Position","Customer","Status","Notes"');
    assert.equal(lines[2], '"TR-102","Larkfield Yard","P-002","Acme Foods","loaded",""');
    assert.equal(lines.length, 8);

    await (await find(driver, 'button', 'Export CSV')).click();
    const again = await arrived(`trellik-inventory-${day} (1).csv`);
    assert.deepEqual(again, csv);

    await (await find(driver, 'button', 'Export Excel (.xlsx)')).click();
    const book = readXlsx(await arrived(`trellik-inventory-${day}.xlsx`));
    assert.deepEqual(book.sheetNames, ['Report']);
    assert.equal(book.rows.get(1)[0].value, 'Trellik — Current Yard Inventory');
    assert.deepEqual(
      book.rows.get(5).map((cell) => cell.value),
      ['Trailer', 'Yard', 'Position', 'Customer', 'Status', 'Notes'],
    );
    assert.equal(book.rows.get(7)[0].value, 'TR-102');
    assert.deepEqual(
      readdirSync(folder).sort(),
      [`trellik-inventory-${day} (1).csv`, `trellik-inventory-${day}.csv`, `trellik-inventory-${day}.xlsx`],
    );
  });
});
