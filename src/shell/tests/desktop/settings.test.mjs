// The server address as a setting of the installed program: the desktop
// program talks to the backend that the user's settings file
// ($XDG_CONFIG_HOME/trellik/trellik.conf) names, on a port of its own, and
// with a malformed file it shows which file and line are wrong in its window
// and connects nowhere.
//
// Server binary: TRELLIK_SERVER_BIN, else the trellik-server beside TRELLIK_BIN.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import {
  backendPort,
  fieldByLabel,
  freePort,
  makeHome,
  seedDemo,
  signIn,
  startBackend,
  startUnderDriver,
  waitFor,
  writeSettings,
} from './harness.mjs';

const password = 'demo password for the settings test';

test("the program talks to the server that the user's settings file names, on a port of its own", async () => {
  const home = makeHome();
  let backend;
  let app;
  try {
    const dataDir = path.join(home.dir, 'server');
    mkdirSync(dataDir);
    const owner = seedDemo(dataDir, password).get('system_owner');
    backend = await startBackend(dataDir, { home });
    assert.notEqual(backend.port, backendPort);
    app = await startUnderDriver(home);
    const { driver } = app;
    assert.equal(await driver.executeScript('return window.__TRELLIK_BACKEND_URL__'), backend.origin);
    await signIn(driver, owner, password);
    // The next step of sign-in comes only from the server's answer.
    await fieldByLabel(driver, 'Device name');
    assert.match(backend.log(), /./, 'the server heard nothing');
  } finally {
    await app?.close();
    await backend?.stop();
    home.remove();
  }
});

test('with a malformed settings file the window names the file and line, and nothing is contacted', async () => {
  const home = makeHome();
  const port = await freePort();
  let connections = 0;
  const listener = net.createServer((socket) => {
    connections += 1;
    socket.destroy();
  });
  listener.listen(port, '127.0.0.1');
  let app;
  try {
    const file = writeSettings(home, `# Trellik\n\nbackend = http://127.0.0.1:${port}/trellik\n`);
    app = await startUnderDriver(home);
    const { driver } = app;
    const shown = await waitFor(
      () =>
        driver.executeScript(
          `return document.querySelector('#settings-file') ? document.body.innerText : null`,
        ),
      'the settings error in the window',
    );
    assert.match(shown, /Trellik is not connected: its settings file has an error/);
    assert.equal(
      await driver.executeScript(`return document.querySelector('#settings-file').textContent`),
      file,
    );
    assert.equal(
      await driver.executeScript(`return document.querySelector('#settings-line').textContent`),
      'line 3',
    );
    assert.match(shown, /backend "http:\/\/127\.0\.0\.1:\d+\/trellik" must be an origin without a path/);
    assert.equal(await driver.executeScript('return window.__TRELLIK_BACKEND_URL__ ?? null'), null);
    // The security policy names no backend either: even a request made on
    // purpose does not leave the window.
    const attempt = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(() => done('answered'), () => done('refused'));`,
      `http://127.0.0.1:${port}/`,
    );
    assert.equal(attempt, 'refused');
    assert.equal(connections, 0);
  } finally {
    await app?.close();
    listener.close();
    home.remove();
  }
});
