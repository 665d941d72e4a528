// Shared pieces of the desktop program's window tests: a throw-away home for
// each run (so nothing touches the real user's data), the program under
// WebKitWebDriver, the program started on its own, and the X window probe.
// Needs a display (scripts/with-xvfb.sh brings one) and a test build of
// trellik (TRELLIK_BIN, default build/test/bin/trellik).
import { execFile, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder } from 'selenium-webdriver';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');
export const trellikBin = process.env.TRELLIK_BIN ?? path.join(repoRoot, 'build/test/bin/trellik');
export const probeBin = path.join(path.dirname(trellikBin), 'trellik_x11_probe');

/** A fresh HOME with its XDG folders; `env` is the environment to run the program with. */
export function makeHome() {
  const dir = mkdtempSync(path.join(tmpdir(), 'trellik-desktop-'));
  const env = {
    ...process.env,
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
  };
  for (const key of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) mkdirSync(env[key]);
  return {
    dir,
    env,
    remove: () => rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}

/** Writes the user's settings file of the program in `home` ($XDG_CONFIG_HOME/trellik/trellik.conf). */
export function writeSettings(home, text) {
  const folder = path.join(home.env.XDG_CONFIG_HOME, 'trellik');
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'trellik.conf');
  writeFileSync(file, text);
  return file;
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

class Fatal extends Error {}

async function waitFor(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      if (error instanceof Fatal) throw error;
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** The process tree below `pid` (the program and its web-view processes). */
export function descendantsOf(pid) {
  let children = [];
  try {
    const tasks = `/proc/${pid}/task`;
    children = readdirSync(tasks).flatMap((task) =>
      readFileSync(`${tasks}/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
  return children.flatMap((child) => [child, ...descendantsOf(child)]);
}

/** Whether `pid` has ended (gone, or a zombie not yet reaped). */
export function isZombie(pid) {
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return true;
  }
}

/**
 * Starts the program (`binary`, default the test build's) under WebKitWebDriver in `home` and waits until the
 * entry document has loaded. close() ends the session, which closes the
 * window and so ends the program.
 */
export async function startUnderDriver(home, binary = trellikBin) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: home.env, stdio: 'ignore' });
  const stopDriver = async () => {
    if (driverProcess.exitCode === null && driverProcess.signalCode === null) {
      driverProcess.kill();
      await once(driverProcess, 'exit');
    }
  };
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'WebKitWebDriver');
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'Trellik', 'webkitgtk:browserOptions': { binary, args: [] } })
      .build();
    await driver.manage().setTimeouts({ script: 10000 });
    await waitFor(
      async () => (await driver.executeScript('return document.readyState')) === 'complete',
      'the entry document',
    );
    return {
      driver,
      /** The program's process id (its windows carry it), once WebKitWebDriver has started it. */
      programPid: () =>
        descendantsOf(driverProcess.pid).find((pid) => {
          try {
            return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === binary;
          } catch {
            return false;
          }
        }),
      async close() {
        const programs = descendantsOf(driverProcess.pid);
        try {
          await driver.quit();
          // Ending the session closes the window; the program and its web
          // processes then exit on their own, having written their storage.
          await waitFor(
            () => programs.every((pid) => !existsSync(`/proc/${pid}`) || isZombie(pid)),
            'the program to exit',
          );
        } finally {
          await stopDriver();
        }
      },
    };
  } catch (error) {
    await stopDriver();
    throw error;
  }
}

/**
 * Calls a native command through the page's bridge. Resolves with
 * { fulfilled, value, type, hasMessage } where `hasMessage` tells whether a
 * rejection value has a message field (a bare string has none).
 */
export function invoke(driver, command, args) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__TRELLIK__.invoke(command, args).then(
       (value) => done({ fulfilled: true, value, type: typeof value }),
       (value) => done({ fulfilled: false, value, type: typeof value, hasMessage: value != null && value.message !== undefined }));`,
    command,
    args,
  );
}

/**
 * Starts the program on its own; `exit` resolves with { code, signal, stderr }
 * and loads() counts the page loads it has reported so far (test builds
 * print "trellik: loaded <uri>" for each).
 */
export function startProgram(env) {
  const child = spawn(trellikBin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exit = once(child, 'exit').then(([code, signal]) => ({ code, signal, stderr }));
  const loads = () =>
    stdout.split('\n').filter((line) => line.startsWith('trellik: loaded trellik://app/')).length;
  return { child, exit, loads, output: () => stdout };
}

const run = promisify(execFile);

/** The mapped top-level windows of `pid` as [{ width, height, title }]. */
export async function windowsOf(pid) {
  try {
    const { stdout } = await run(probeBin, ['windows', String(pid)]);
    return stdout
      .trim()
      .split('\n')
      .map((line) => {
        const [, width, height, title] = /^(\d+)x(\d+) (.*)$/.exec(line);
        return { width: Number(width), height: Number(height), title };
      });
  } catch (error) {
    if (error.code === 1) return [];
    throw error;
  }
}

/** Waits for the window of a program from startProgram(); fails at once if it ends first. */
export function waitForWindow(program) {
  const { pid } = program.child;
  return waitFor(
    async () => {
      if (program.child.exitCode !== null || program.child.signalCode !== null) {
        const { code, signal, stderr } = await program.exit;
        throw new Fatal(`process ${pid} ended before showing a window (${code ?? signal}): ${stderr}`);
      }
      const windows = await windowsOf(pid);
      return windows.length > 0 ? windows : null;
    },
    `a window of process ${pid}`,
    30000,
  );
}

/** Presses the window's close button, as a window manager does; only windows narrower than `maxWidth` when given. */
export async function closeWindow(pid, maxWidth) {
  await run(probeBin, ['close', String(pid), ...(maxWidth ? [String(maxWidth)] : [])]);
}

/**
 * Closes the window of a program from startProgram() and waits for the
 * program and its web-view processes to end; resolves with its exit.
 */
export async function closeProgram(program) {
  const helpers = descendantsOf(program.child.pid);
  await closeWindow(program.child.pid);
  const exit = await within(10000, program.exit, 'exit after closing the window');
  await waitFor(
    () => helpers.every((pid) => !existsSync(`/proc/${pid}`) || isZombie(pid)),
    'the web processes to end',
  );
  return exit;
}

/** Resolves with `promise`, or rejects after `ms`. */
export function within(ms, promise, what) {
  return Promise.race([
    promise,
    sleep(ms).then(() => {
      throw new Error(`${what} took longer than ${ms} ms`);
    }),
  ]);
}

export { waitFor };

/** The backend origin the program talks to when no settings file names one. */
export const backendHost = '127.0.0.1';
export const backendPort = 8790;

export const serverBin = process.env.TRELLIK_SERVER_BIN
  ? path.resolve(repoRoot, process.env.TRELLIK_SERVER_BIN)
  : path.join(path.dirname(trellikBin), 'trellik-server');

/** Whether something accepts connections on `port` (default: the page's backend port). */
export function backendPortOpen(port = backendPort) {
  return new Promise((resolve) => {
    const socket = net.connect(port, backendHost, () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

/** Runs trellik-server's administration command `args` on `dataDir`; resolves with its output. */
export function serverAdmin(dataDir) {
  return (args, input) => {
    const result = spawnSync(serverBin, [...args, '--data', dataDir], { input, encoding: 'utf8' });
    if (result.status !== 0) {
      throw new Error(
        `trellik-server ${args.join(' ')} failed (${result.status}):\n${result.stdout}${result.stderr}`,
      );
    }
    return result.stdout.trim();
  };
}

/**
 * trellik-server serving `dataDir`, resolved once it listens. With `home`,
 * on a free port that the user's settings file in that home names (with
 * `settings` added to the file: ca-file and the like); without, where the
 * program expects its backend by default (`port`, default 8790), once that
 * port is free. `serveArgs` add TLS and the like; `scheme` is the origin's
 * ("https" with TLS). `admin` runs the server's administration commands on
 * the same data; `origin` is where it listens.
 */
export async function startBackend(
  dataDir,
  { home, port, serveArgs = [], scheme = 'http', settings = '' } = {},
) {
  port ??= home ? await freePort() : backendPort;
  if (!existsSync(serverBin))
    throw new Error(`trellik-server not found at ${serverBin}; build it or set TRELLIK_SERVER_BIN`);
  if (await backendPortOpen(port)) {
    throw new Error(
      `${backendHost}:${port} is already in use. The desktop program's page talks to its backend there, so ` +
        'this test must start trellik-server on that port; stop whatever listens there and run the test again.',
    );
  }
  let log = '';
  const child = spawn(
    serverBin,
    ['serve', '--listen', `${backendHost}:${port}`, '--data', dataDir, ...serveArgs],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  child.stdout.on('data', (chunk) => (log += chunk));
  child.stderr.on('data', (chunk) => (log += chunk));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await once(child, 'exit');
    }
  };
  try {
    await waitFor(async () => {
      if (child.exitCode !== null)
        throw new Fatal(`trellik-server ended before listening (${child.exitCode})`);
      return backendPortOpen(port);
    }, `trellik-server on ${backendHost}:${port}`);
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\n${log}`);
  }
  const origin = `${scheme}://${backendHost}:${port}`;
  if (home) writeSettings(home, `# written by the window tests\nbackend = ${origin}\n${settings}`);
  return { admin: serverAdmin(dataDir), log: () => log, stop, origin, port };
}

/** Clicks the first button whose text is `label`, once it is enabled. */
export async function clickButton(driver, label) {
  const target = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`,
        label,
      ),
    `the button "${label}"`,
    30_000,
  );
  await target.click();
}

/** The input of the form field labelled `label`. */
export async function fieldByLabel(driver, label) {
  return waitFor(
    () =>
      driver.executeScript(
        `const label = [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent.trim() === arguments[0]);
         return label?.querySelector('input') ?? null;`,
        label,
      ),
    `the field "${label}"`,
  );
}

/**
 * Seeds the demo organization on `dataDir`, every account on `password`;
 * returns the sign-in email of each role.
 */
export function seedDemo(dataDir, password) {
  const demo = serverAdmin(dataDir)(['demo', '--password-stdin'], `${password}\n`);
  const emails = new Map(
    [...demo.matchAll(/^\s+(\w+)\s+(\S+@\S+)/gm)].map(([, role, email]) => [role, email]),
  );
  if (!emails.has('system_owner')) throw new Error(`unexpected demo output:\n${demo}`);
  return emails;
}

/** Fills in the sign-in form and presses "Sign in". */
export async function signIn(driver, email, password) {
  await (await fieldByLabel(driver, 'Email')).sendKeys(email);
  await (await fieldByLabel(driver, 'Password')).sendKeys(password);
  await clickButton(driver, 'Sign in');
}
