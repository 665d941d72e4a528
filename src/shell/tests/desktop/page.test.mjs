// The desktop program as the page sees it, driven through WebKitWebDriver:
// the entry document from the bundle under the security policy, the secure
// context, the installed-app flag and the command bridge, refused
// navigations, dialogs, downloads and storage that survives a restart.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { By, Key, until } from 'selenium-webdriver';
import { invoke, makeHome, startUnderDriver, waitFor } from './harness.mjs';

const challenge = '["trellik-device-v1","c2a1f0","2026-01-31T12:00:00Z"]';

// A loopback server that counts what reaches it: anything the page may not
// contact must never arrive here.
async function countingServer() {
  let requests = 0;
  const server = http.createServer((request, response) => {
    requests += 1;
    response.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    response.end('reached');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests: () => requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe('the page in the desktop program', () => {
  let home;
  let app;
  let driver;
  let outside;

  before(async () => {
    home = makeHome();
    app = await startUnderDriver(home);
    driver = app.driver;
    outside = await countingServer();
  });

  after(async () => {
    await app?.close();
    await outside?.close();
    home?.remove();
  });

  test('shows the entry document of the bundle on the app origin, with its policy', async () => {
    assert.equal(await driver.getCurrentUrl(), 'trellik://app/index.html');
    assert.equal(await driver.getTitle(), 'Trellik');
    const served = await driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        const doc = await fetch('/index.html');
        const html = await doc.text();
        const src = new DOMParser().parseFromString(html, 'text/html')
          .querySelector('script[type=module]').getAttribute('src');
        const script = await fetch(src);
        const bytes = await script.arrayBuffer();
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        return {
          src,
          docType: doc.headers.get('content-type'),
          policy: doc.headers.get('content-security-policy'),
          scriptType: script.headers.get('content-type'),
          scriptPolicy: script.headers.get('content-security-policy'),
          scriptBytes: bytes.byteLength,
          hashToken: "'sha256-" + btoa(String.fromCharCode(...digest)) + "'",
        };
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.equal(served.error, undefined, served.error);
    assert.match(served.src, /^\.\/assets\/index-[\w-]+\.js$/);
    assert.match(served.docType, /^text\/html/);
    assert.match(served.scriptType, /^text\/javascript/);
    assert.ok(served.scriptBytes > 0);
    // Only HTML answers carry the policy; its script-src lists the served
    // script's own hash after 'self'.
    assert.equal(served.scriptPolicy, null);
    assert.match(
      served.policy,
      /^default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+; connect-src 'self' /,
    );
    const scriptSrc = served.policy
      .split('; ')
      .find((d) => d.startsWith('script-src '))
      .split(' ');
    assert.ok(scriptSrc.includes(served.hashToken), `${served.hashToken} not in ${scriptSrc.join(' ')}`);
    // The page's own script ran and rendered its root.
    assert.ok(await driver.executeScript("return document.getElementById('root').children.length > 0"));
  });

  test('enforces the policy: no inline script, no eval, no request to an unlisted origin', async () => {
    const result = await driver.executeAsyncScript(
      `const [url, done] = arguments;
       const violations = [];
       document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
       const script = document.createElement('script');
       script.textContent = 'window.__inlineRan = true;';
       document.head.appendChild(script);
       let evalRan = false;
       try { evalRan = eval('true'); } catch (e) { /* refused */ }
       fetch(url).then(() => 'fetched', () => 'refused').then((fetchResult) =>
         setTimeout(() => done({ inlineRan: window.__inlineRan === true, evalRan, fetchResult, violations }), 200));`,
      `${outside.url}/data`,
    );
    assert.equal(result.inlineRan, false);
    assert.equal(result.evalRan, false);
    assert.equal(result.fetchResult, 'refused');
    assert.ok(result.violations.includes('script-src'), JSON.stringify(result.violations));
    assert.ok(result.violations.includes('connect-src'), JSON.stringify(result.violations));
    assert.equal(outside.requests(), 0);
  });

  test('is a secure context with a working SHA-256 digest', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[0];
      crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')).then(
        (d) => done({ secure: window.isSecureContext, hex: [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('') }),
        (e) => done({ secure: window.isSecureContext, error: String(e) }));`);
    assert.deepEqual(result, {
      secure: true,
      hex: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
    });
  });

  test('defines the installed-app flag and the bridge read-only', async () => {
    const result = await driver.executeScript(`
      'use strict';
      const attempts = [];
      for (const change of [
        () => { window.__TRELLIK_INSTALLED_APP__ = false; },
        () => { delete window.__TRELLIK_INSTALLED_APP__; },
        () => { window.__TRELLIK__ = {}; },
        () => { window.__TRELLIK__.invoke = () => 'forged'; },
      ]) { try { change(); attempts.push('changed'); } catch { attempts.push('refused'); } }
      return { flag: window.__TRELLIK_INSTALLED_APP__, invokeType: typeof window.__TRELLIK__.invoke,
               forged: window.__TRELLIK__.invoke === undefined, attempts };`);
    assert.deepEqual(result, {
      flag: true,
      invokeType: 'function',
      forged: false,
      attempts: ['refused', 'refused', 'refused', 'refused'],
    });
  });

  test('refuses bad calls before any key exists', async () => {
    const keys = path.join(home.env.XDG_DATA_HOME, 'trellik', 'keys');
    for (const [command, args, expected] of [
      ['sign_enrollment_challenge', {}, /message/],
      ['sign_enrollment_challenge', { message: 5 }, /message/],
      ['sign_enrollment_challenge', undefined, /message/],
      ['Enrollment_public_key', {}, /^command Enrollment_public_key not found$/],
      ['ENROLLMENT_PUBLIC_KEY', {}, /^command ENROLLMENT_PUBLIC_KEY not found$/],
    ]) {
      const answer = await invoke(driver, command, args);
      assert.equal(answer.fulfilled, false, `${command} ${JSON.stringify(args)}`);
      assert.equal(answer.type, 'string');
      assert.equal(answer.hasMessage, false);
      assert.match(answer.value, expected);
    }
    assert.equal(existsSync(keys) && readdirSync(keys).length > 0, false, 'a refused call created a key');
  });

  test('a framed page of another origin cannot reach the commands', async () => {
    await driver.executeScript(`
      const frame = document.createElement('iframe');
      frame.id = 'foreign';
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<p>framed</p>';
      document.body.appendChild(frame);`);
    await driver.switchTo().frame(await driver.findElement(By.id('foreign')));
    try {
      const result = await driver.executeAsyncScript(`
        const done = arguments[0];
        const out = { origin: window.origin, bridge: typeof window.__TRELLIK__, flag: typeof window.__TRELLIK_INSTALLED_APP__ };
        try { out.parentBridge = typeof window.parent.__TRELLIK__; } catch { out.parentBridge = 'blocked'; }
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.trellik;
        if (!handler) { out.posted = 'no handler'; done(out); return; }
        const forged = (token) => handler.postMessage(JSON.stringify({ token, command: 'enrollment_public_key', args: {} }))
          .then((v) => 'fulfilled: ' + v, (e) => 'rejected: ' + (e && e.message !== undefined ? e.message : e));
        Promise.all([forged('0'.repeat(64)), forged(undefined)]).then((posted) => { out.posted = posted; done(out); });`);
      assert.equal(result.origin, 'null');
      assert.equal(result.bridge, 'undefined');
      assert.equal(result.flag, 'undefined');
      assert.equal(result.parentBridge, 'blocked');
      // WebKit gives every frame the message handler; only the token keeps it out.
      assert.deepEqual(result.posted, [
        'rejected: command enrollment_public_key not allowed',
        'rejected: command enrollment_public_key not allowed',
      ]);
    } finally {
      await driver.switchTo().defaultContent();
      await driver.executeScript("document.getElementById('foreign').remove()");
    }
    const keys = path.join(home.env.XDG_DATA_HOME, 'trellik', 'keys');
    assert.equal(existsSync(keys) && readdirSync(keys).length > 0, false, 'a foreign frame created a key');
  });

  test('answers both commands on the app origin', async () => {
    const first = await invoke(driver, 'enrollment_public_key', {});
    assert.equal(first.fulfilled, true, first.value);
    assert.equal(first.type, 'string');
    assert.equal(Buffer.byteLength(first.value), 178);
    assert.match(first.value, /^-----BEGIN PUBLIC KEY-----\n[\s\S]*\n-----END PUBLIC KEY-----\n$/);
    // Unrelated keys are ignored and the key is the same one.
    assert.deepEqual(await invoke(driver, 'enrollment_public_key', { unrelated: true }), first);

    const signed = await invoke(driver, 'sign_enrollment_challenge', { message: challenge });
    assert.equal(signed.fulfilled, true, signed.value);
    assert.match(signed.value, /^[A-Za-z0-9_-]{86}$/);

    const empty = await invoke(driver, 'sign_enrollment_challenge', { message: '' });
    assert.deepEqual(empty, {
      fulfilled: false,
      value: 'Invalid enrollment challenge',
      type: 'string',
      hasMessage: false,
    });
  });

  test('stays on the app origin: no navigation away, no new windows', async () => {
    const handles = await driver.getAllWindowHandles();
    await driver.executeScript('window.open(arguments[0]);', `${outside.url}/popup`);
    await driver.executeScript(
      `const a = document.createElement('a'); a.href = arguments[0]; a.target = '_blank';
       document.body.appendChild(a); a.click(); a.remove();`,
      `${outside.url}/blank-link`,
    );
    await driver.executeScript('location.href = arguments[0];', `${outside.url}/away`);
    await sleep(500);
    assert.equal(await driver.getCurrentUrl(), 'trellik://app/index.html');
    assert.deepEqual(await driver.getAllWindowHandles(), handles);
    assert.equal(outside.requests(), 0);
  });

  test('keyboard shortcuts do not zoom the page', async () => {
    const measure = () => driver.executeScript('return [window.innerWidth, window.devicePixelRatio]');
    const before = await measure();
    await driver
      .actions()
      .keyDown(Key.CONTROL)
      .sendKeys('+')
      .sendKeys('=')
      .sendKeys('+')
      .keyUp(Key.CONTROL)
      .perform();
    assert.deepEqual(await measure(), before);
  });

  test('confirm and prompt dialogs answer the page', async () => {
    await driver.executeScript(
      "setTimeout(() => { window.__confirmed = confirm('Remove trailer TR-104?'); }, 0);",
    );
    let dialog = await driver.wait(until.alertIsPresent(), 5000);
    assert.equal(await dialog.getText(), 'Remove trailer TR-104?');
    await dialog.dismiss();
    assert.equal(await driver.executeScript('return window.__confirmed'), false);

    await driver.executeScript(
      "setTimeout(() => { window.__named = prompt('Name of the new yard', ''); }, 0);",
    );
    dialog = await driver.wait(until.alertIsPresent(), 5000);
    await dialog.sendKeys('North yard');
    await dialog.accept();
    assert.equal(await driver.executeScript('return window.__named'), 'North yard');
  });

  test('saves downloads in the download folder without overwriting', async () => {
    const download = (name, content) =>
      driver.executeScript(
        `const a = document.createElement('a');
         a.href = URL.createObjectURL(new Blob([arguments[1]], { type: 'text/csv' }));
         a.download = arguments[0];
         document.body.appendChild(a); a.click(); a.remove();`,
        name,
        content,
      );
    const folder = path.join(home.dir, 'Downloads');
    const saved = (name) => readFileSync(path.join(folder, name), 'utf8');
    const arrives = (name, content) =>
      waitFor(() => existsSync(path.join(folder, name)) && saved(name) === content, name);

    await download('report-2026-01-31.csv', 'first\n');
    await arrives('report-2026-01-31.csv', 'first\n');
    await download('report-2026-01-31.csv', 'second\n');
    await arrives('report-2026-01-31 (1).csv', 'second\n');
    assert.equal(saved('report-2026-01-31.csv'), 'first\n');

    await download('../outside.csv', 'third\n');
    await waitFor(() => readdirSync(folder).some((name) => name.includes('outside')), 'the third download');
    assert.equal(existsSync(path.join(home.dir, 'outside.csv')), false);
  });
});

describe('storage across runs', () => {
  test('local storage of the app origin survives a restart', async () => {
    const home = makeHome();
    try {
      let app = await startUnderDriver(home);
      await app.driver.executeScript("localStorage.setItem('trellik-theme', 'dark');");
      await app.close();
      assert.ok(existsSync(path.join(home.env.XDG_DATA_HOME, 'trellik', 'webkit')));

      app = await startUnderDriver(home);
      try {
        assert.equal(await app.driver.executeScript("return localStorage.getItem('trellik-theme')"), 'dark');
      } finally {
        await app.close();
      }
    } finally {
      home.remove();
    }
  });
});
