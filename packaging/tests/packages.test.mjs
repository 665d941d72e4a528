// The two Debian packages, built by scripts/package.sh and used on this
// machine as an administrator would: their contents and control fields;
// an older release installed, its server started by hand exactly as its
// systemd unit would start it and given an organization; the current release
// installed over it (data and edited settings kept), its server serving the
// page for tablets and its desktop program run under the display against it;
// both removed and purged,
// leaving nothing of theirs but the data folder. Installing needs root, so
// that part is skipped otherwise; whatever it created is removed after.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { request } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { once } from 'node:events';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

const root = resolve(import.meta.dirname, '../..');
const version = /project\(trellik VERSION (\d+\.\d+\.\d+)/.exec(
  readFileSync(join(root, 'CMakeLists.txt'), 'utf8'),
)[1];
const older = `${version}~older`;
const installed = (name) =>
  spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' }).stdout.includes(
    'install ok installed',
  );
const cannotBuild =
  spawnSync('dpkg-shlibdeps', ['--version']).status !== 0
    ? 'dpkg-dev is missing (scripts/setup.sh installs it)'
    : false;
const cannotInstall =
  cannotBuild ||
  (process.getuid?.() !== 0
    ? 'installing packages needs root (scripts/test.sh runs as root in CI)'
    : installed('trellik') || installed('trellik-server')
      ? 'Trellik packages are installed on this machine; the test would replace them'
      : false);

// The packages' own contents pass through here: room for far more than the 1 MiB default.
const run = (command, args, options = {}) =>
  execFileSync(command, args, { encoding: 'utf8', maxBuffer: 512 * 1024 * 1024, ...options });
const dpkg = (...args) => run('dpkg', args, { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
const asTrellik = (args, input) =>
  run('runuser', ['-u', 'trellik', '--', '/usr/bin/trellik-server', ...args], { input: input ?? '' });

/** Every path of ours outside the package database: what removal must take away. */
function ourPaths() {
  const out = spawnSync(
    'find',
    [
      '/etc',
      '/usr/bin',
      '/usr/lib/systemd',
      '/usr/share/applications',
      '/usr/share/icons/hicolor',
      '/usr/share/man/man1',
      '/usr/share/doc',
      '/var/lib',
      '-path',
      '/var/lib/dpkg',
      '-prune',
      '-o',
      '-iname',
      '*trellik*',
      '-print',
    ],
    { encoding: 'utf8' },
  ).stdout;
  return out.split('\n').filter(Boolean).sort();
}

function freePort() {
  return new Promise((r) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => r(port));
    });
  });
}

/** The unit's command line, with the settings file's values put in as systemd does. */
function unitCommand(unitFile, env) {
  const text = readFileSync(unitFile, 'utf8').replace(/\\\n\s*/g, ' ');
  const line = /^ExecStart=(.*)$/m.exec(text)[1];
  const words = [];
  for (const word of line.trim().split(/\s+/)) {
    if (/^\$[A-Z_]+$/.test(word)) words.push(...(env[word.slice(1)] ?? '').split(/\s+/).filter(Boolean));
    else words.push(word.replace(/\$\{([A-Z_]+)\}/g, (_, name) => env[name] ?? ''));
  }
  return words;
}

function readEnvFile(file) {
  const env = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = /^([A-Z_]+)=(.*)$/.exec(line);
    if (m) env[m[1]] = m[2];
  }
  return env;
}

/** Every file under `dir`, relative to it, sorted. */
function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => relative(dir, join(e.parentPath, e.name)))
    .sort();
}

const tlsFolder = '/etc/trellik-server/tls';
const ownerPassword = 'packaged owner password';

/** The installed server, started as its user with the unit's command line; resolves once it listens. */
async function startInstalledServer(port) {
  const command = unitCommand(
    '/lib/systemd/system/trellik-server.service',
    readEnvFile('/etc/trellik-server/server.env'),
  );
  assert.equal(command[0], '/usr/bin/trellik-server');
  const server = spawn('runuser', ['-u', 'trellik', '--', ...command], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  server.stderr.on('data', (d) => (log += d));
  const stop = async () => {
    if (server.exitCode === null && server.signalCode === null) {
      server.kill('SIGTERM');
      await once(server, 'close');
    }
  };
  try {
    await new Promise((resolveListening, reject) => {
      let out = '';
      server.stdout.on('data', (d) => {
        out += d;
        if (out.includes(`listening on https://127.0.0.1:${port}`)) resolveListening();
      });
      server.on('exit', (code) => reject(new Error(`the installed server exited with ${code}: ${log}`)));
    });
  } catch (error) {
    await stop();
    throw error;
  }
  return { log: () => log, stop };
}

/** GET over HTTPS from the installed server, trusting its certificate: status and body. */
function httpsGet(port, path) {
  return new Promise((r, reject) => {
    request({ host: '127.0.0.1', port, path, ca: readFileSync(`${tlsFolder}/server.crt`) }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => r({ status: res.statusCode, body }));
    })
      .on('error', reject)
      .end();
  });
}

/** A self-signed certificate for 127.0.0.1 (key and certificate in PEM), made with openssl. */
function makeCertificate(key, cert) {
  run(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:P-256',
      '-nodes',
      '-days',
      '2',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'ignore' },
  );
}

// The window tests' key presser (built with the test build) and xmodmap, to
// type into the installed program's window as a person would.
const keyPresser = join(process.env.TRELLIK_BUILD_DIR ?? join(root, 'build/test'), 'bin/trellik_x11_probe');
const cannotType = !existsSync(keyPresser)
  ? `${keyPresser} is missing (TRELLIK_JOBS=4 bash scripts/build.sh test)`
  : spawnSync('xmodmap', ['-version']).status !== 0
    ? 'xmodmap is missing (Debian package x11-xserver-utils)'
    : false;

/** X key names for `text`: letters, digits, space, "@" and ".". */
const keyNames = (text) => [...text].map((c) => ({ ' ': 'space', '@': 'at', '.': 'period' })[c] ?? c);

/**
 * Types `keys` into the window of `pid`. "@" needs Shift, which the key
 * presser does not hold, so it goes on a spare key of its own meanwhile. The
 * program reads the key map again when told it changed, not when a key comes:
 * the map stays a while on either side of the key presses.
 */
async function typeInto(pid, keys) {
  const spare = /^keycode\s+(\d+) =\s*$/m.exec(
    run('xmodmap', ['-pke'])
      .split('\n')
      .filter((l) => !/^keycode\s+8 /.test(l))
      .join('\n'),
  )[1];
  run('xmodmap', ['-e', `keycode ${spare} = at`]);
  try {
    await sleep(1000);
    run(keyPresser, ['keys', String(pid), '100000', ...keys]);
    await sleep(2000);
  } finally {
    run('xmodmap', ['-e', `keycode ${spare} =`]);
  }
}

/** The ids of the top-level windows named "Trellik" that the process `pid` owns. */
function trellikWindows(pid) {
  const tree = run('xwininfo', ['-root', '-tree']);
  return [...tree.matchAll(/^\s*(0x[0-9a-f]+) "Trellik":/gm)]
    .map((m) => m[1])
    .filter((id) =>
      spawnSync('xprop', ['-id', id, '_NET_WM_PID'], { encoding: 'utf8' }).stdout.trim().endsWith(`= ${pid}`),
    );
}

/**
 * Runs the installed desktop program as a user with `settings` as their
 * settings file, in a home of its own; once its window is up, runs `use` with
 * its pid, and after a few seconds more ends it and gives what it wrote on
 * standard error.
 */
async function runInstalledDesktop(work, settings, use = async () => {}) {
  const home = mkdtempSync(join(work, 'home-'));
  const env = { ...process.env, HOME: home };
  for (const [name, dir] of [
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', 'cache'],
  ]) {
    env[name] = join(home, dir);
    mkdirSync(env[name]);
  }
  mkdirSync(join(env.XDG_CONFIG_HOME, 'trellik'));
  const file = join(env.XDG_CONFIG_HOME, 'trellik', 'trellik.conf');
  writeFileSync(file, settings);
  const program = spawn('/usr/bin/trellik', [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  program.stderr.on('data', (d) => (stderr += d));
  try {
    const end = Date.now() + 60_000;
    while (trellikWindows(program.pid).length === 0) {
      if (program.exitCode !== null || program.signalCode !== null) {
        throw new Error(
          `the installed trellik ended (${program.exitCode ?? program.signalCode}) before showing its window: ${stderr}`,
        );
      }
      if (Date.now() > end) throw new Error(`no Trellik window of the installed program: ${stderr}`);
      await sleep(200);
    }
    await use(program.pid);
    await sleep(3000);
    assert.equal(program.exitCode, null, `the installed trellik is still running: ${stderr}`);
    return { stderr, file };
  } finally {
    if (program.exitCode === null && program.signalCode === null) {
      program.kill('SIGTERM');
      await once(program, 'close');
    }
    rmSync(home, { recursive: true, force: true });
  }
}

describe('Debian packages', () => {
  let work;
  let before_;
  let createdUser = false;
  let createdData = false;
  const debs = (dir) =>
    ['trellik', 'trellik-server'].map((name) =>
      join(work, dir, `${name}_${dir === 'old' ? older : version}_amd64.deb`),
    );

  before(() => {
    if (cannotBuild) return;
    work = mkdtempSync(join(tmpdir(), 'trellik-packages-'));
    if (!cannotInstall) {
      createdUser = spawnSync('getent', ['passwd', 'trellik']).status !== 0;
      createdData = !existsSync('/var/lib/trellik-server');
      before_ = ourPaths();
    }
    run('bash', [join(root, 'scripts/package.sh'), '--out', join(work, 'new')], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    run('bash', [join(root, 'scripts/package.sh'), '--version', older, '--out', join(work, 'old')], {
      env: { ...process.env, TRELLIK_PACKAGE_SKIP_BUILD: '1' },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  });
  after(() => {
    if (!cannotInstall)
      for (const name of ['trellik', 'trellik-server']) spawnSync('dpkg', ['--purge', name]);
    if (createdData) rmSync('/var/lib/trellik-server', { recursive: true, force: true });
    if (createdUser) spawnSync('deluser', ['--system', '--quiet', 'trellik']);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test(
    'the packages hold the programs, their settings and the service, with dependencies read from the binaries',
    { skip: cannotBuild },
    () => {
      const [desktop, server] = debs('new');
      const field = (deb, name) => run('dpkg-deb', ['-f', deb, name]).trim();
      const files = (deb) =>
        run('dpkg-deb', ['-c', deb])
          .split('\n')
          .filter(Boolean)
          .map((l) => l.split(/\s+/));
      for (const [deb, name, libraries] of [
        [desktop, 'trellik', ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libssl3']],
        [server, 'trellik-server', ['libsqlite3-0', 'libpq5', 'libsodium23', 'adduser']],
      ]) {
        assert.equal(field(deb, 'Package'), name);
        assert.equal(field(deb, 'Version'), version);
        assert.equal(field(deb, 'Architecture'), 'amd64');
        for (const lib of libraries)
          assert.match(field(deb, 'Depends'), new RegExp(`(^|, )${lib}\\b`), `${name} depends on ${lib}`);
        assert.ok(Number(field(deb, 'Installed-Size')) > 100);
        for (const entry of files(deb)) assert.equal(entry[1], 'root/root', `${entry[5]} owned by root`);
      }
      const paths = (deb) =>
        files(deb)
          .map((e) => e[5].replace(/^\./, ''))
          .filter((p) => !p.endsWith('/'));
      assert.deepEqual(paths(desktop).sort(), [
        '/etc/trellik/trellik.conf',
        '/usr/bin/trellik',
        '/usr/share/applications/trellik.desktop',
        '/usr/share/doc/trellik/copyright',
        '/usr/share/icons/hicolor/256x256/apps/trellik.png',
        '/usr/share/icons/hicolor/scalable/apps/trellik.svg',
      ]);
      const shared = '/usr/share/trellik-server/';
      assert.deepEqual(
        paths(server)
          .filter((p) => !p.startsWith(shared))
          .sort(),
        [
          '/etc/trellik-server/server.env',
          '/lib/systemd/system/trellik-server.service',
          '/lib/systemd/system/trellik-server@.service',
          '/usr/bin/trellik-server',
          '/usr/share/doc/trellik-server/README.md',
          '/usr/share/doc/trellik-server/copyright',
          '/usr/share/man/man1/trellik-server.1.gz',
        ],
      );
      // The page for tablets: the page build and the tablet shell, as built.
      assert.deepEqual(
        paths(server)
          .filter((p) => p.startsWith(shared))
          .sort(),
        [
          ...filesUnder(join(root, 'dist-native')).map((f) => `${shared}page/${f}`),
          ...filesUnder(join(root, 'dist-tablet')).map((f) => `${shared}tablet-shell/${f}`),
        ].sort(),
      );
      const control = (deb, file) => {
        const dir = mkdtempSync(join(work, 'control-'));
        run('dpkg-deb', ['-e', deb, dir]);
        return readFileSync(join(dir, file), 'utf8');
      };
      assert.equal(control(desktop, 'conffiles'), '/etc/trellik/trellik.conf\n');
      assert.equal(control(server, 'conffiles'), '/etc/trellik-server/server.env\n');
      // Every setting of the machine's file is a comment until the administrator sets it.
      const conf = run('dpkg-deb', ['--fsys-tarfile', desktop], { encoding: 'buffer' });
      const extracted = mkdtempSync(join(work, 'desktop-'));
      run('tar', ['-x', '-C', extracted], { input: conf });
      const lines = readFileSync(join(extracted, 'etc/trellik/trellik.conf'), 'utf8').split('\n');
      assert.ok(lines.every((l) => l === '' || l.startsWith('#')));
      assert.ok(lines.includes('#backend = https://yard.example.com:8443'));
    },
  );

  test(
    'install, start as the unit does, upgrade over the older release, remove and purge',
    { skip: cannotInstall },
    async (t) => {
      dpkg('-i', ...debs('old'));
      assert.match(
        run('/usr/bin/trellik', ['--version']),
        new RegExp(`^trellik ${version.replace(/\./g, '\\.')}\\n$`),
      );
      assert.match(
        run('/usr/bin/trellik-server', ['--version']),
        new RegExp(`^trellik-server ${version.replace(/\./g, '\\.')}\\n$`),
      );
      const man = gunzipSync(readFileSync('/usr/share/man/man1/trellik-server.1.gz')).toString('utf8');
      assert.match(man, /^\.TH TRELLIK-SERVER 1 /);
      assert.match(man, /trellik-server backup \[--data DIR\] --to FILE/);
      const data = statSync('/var/lib/trellik-server');
      const uid = Number(run('id', ['-u', 'trellik']));
      assert.equal(data.uid, uid);
      assert.equal(data.mode & 0o777, 0o700);
      const envFile = statSync('/etc/trellik-server/server.env');
      assert.equal(envFile.mode & 0o777, 0o640);
      assert.equal(envFile.gid, Number(run('id', ['-g', 'trellik'])));
      // Enabled, not started: it waits for its certificate.
      assert.ok(existsSync('/etc/systemd/system/multi-user.target.wants/trellik-server.service'));
      const unitText = readFileSync('/lib/systemd/system/trellik-server.service', 'utf8');
      assert.match(unitText, /^ConditionPathExists=\/etc\/trellik-server\/tls\/server\.crt$/m);

      // The administrator's steps: a certificate, a port, then the service's own command line as its user.
      makeCertificate(`${tlsFolder}/server.key`, `${tlsFolder}/server.crt`);
      run('chgrp', ['trellik', `${tlsFolder}/server.key`, `${tlsFolder}/server.crt`]);
      run('chmod', ['0640', `${tlsFolder}/server.key`, `${tlsFolder}/server.crt`]);
      const port = await freePort();
      const settings = readFileSync('/etc/trellik-server/server.env', 'utf8')
        .replace(/^TRELLIK_LISTEN_HOST=.*$/m, 'TRELLIK_LISTEN_HOST=127.0.0.1')
        .replace(/^TRELLIK_PORT=.*$/m, `TRELLIK_PORT=${port}`);
      writeFileSync('/etc/trellik-server/server.env', settings);

      const org = asTrellik([
        'org',
        'create',
        '--data',
        '/var/lib/trellik-server',
        '--name',
        'Packaged Company',
      ]).trim();
      asTrellik(
        [
          'user',
          'add',
          '--data',
          '/var/lib/trellik-server',
          '--org',
          org,
          '--email',
          'owner@packaged.example',
          '--name',
          'Packaged Owner',
          '--role',
          'system_owner',
        ],
        `${ownerPassword}\n`,
      );
      const server = await startInstalledServer(port);
      try {
        assert.equal((await httpsGet(port, '/readyz')).status, 200);
      } finally {
        await server.stop();
      }
      assert.match(server.log(), /stopped/);

      // Upgrade: the administrator's settings and the company's data stay.
      writeFileSync(
        '/etc/trellik/trellik.conf',
        `${readFileSync('/etc/trellik/trellik.conf', 'utf8')}backend = https://yard.example.com:8443\n`,
      );
      dpkg('-i', ...debs('new'));
      for (const name of ['trellik', 'trellik-server']) {
        assert.equal(run('dpkg-query', ['-W', '-f=${Version}', name]), version);
      }
      assert.match(
        readFileSync('/etc/trellik/trellik.conf', 'utf8'),
        /^backend = https:\/\/yard\.example\.com:8443$/m,
      );
      assert.match(
        readFileSync('/etc/trellik-server/server.env', 'utf8'),
        new RegExp(`^TRELLIK_PORT=${port}$`, 'm'),
      );
      assert.equal(
        asTrellik(['device', 'list', '--data', '/var/lib/trellik-server', '--org', org]).trim(),
        'No devices.',
      );
      for (const program of ['trellik', 'trellik-server']) {
        assert.equal(
          run(`/usr/bin/${program}`, ['--version']),
          `${program} ${run('dpkg-query', ['-W', '-f=${Version}', program])}\n`,
        );
      }

      // The upgraded server with the page for tablets, as the settings file's example sets it.
      const example = /^#\s+(TRELLIK_OPTIONS=--page .*)$/m.exec(
        readFileSync('/etc/trellik-server/server.env', 'utf8'),
      );
      assert.ok(example, 'server.env shows how to serve the page for tablets');
      writeFileSync(
        '/etc/trellik-server/server.env',
        `${readFileSync('/etc/trellik-server/server.env', 'utf8')}${example[1].replace(
          /--allow-origin \S+/,
          `--allow-origin https://127.0.0.1:${port}`,
        )}\n`,
      );
      const upgraded = await startInstalledServer(port);
      try {
        const page = await httpsGet(port, '/app/');
        assert.equal(page.status, 200, page.body);
        assert.match(page.body, /<title>Trellik<\/title>/);
        assert.match(page.body, /tablet-shell\.js/);

        await t.test(
          'the installed desktop program under the display, pointed at the installed server by its settings file',
          { skip: !process.env.DISPLAY && 'no display (run the suite under scripts/with-xvfb.sh)' },
          async (desktop) => {
            // A certificate the server does not have: its authority for the wrong-authority case.
            const stranger = mkdtempSync(join(work, 'stranger-'));
            makeCertificate(join(stranger, 'key.pem'), join(stranger, 'authority.crt'));
            const backend = `backend = https://127.0.0.1:${port}\n`;
            // With a private authority the program checks the server's certificate
            // against it as it starts: a TLS handshake with the server its
            // settings file names, whose outcome it reports on standard error.
            const trusted = await runInstalledDesktop(
              work,
              `${backend}ca-file = ${tlsFolder}/server.crt\n`,
              async (pid) => {
                if (cannotType) return desktop.diagnostic(`not signing in: ${cannotType}`);
                // Signing in on the first screen (the email field has the focus):
                // the server answers, and the program goes on to the device's enrollment.
                await typeInto(pid, [
                  ...keyNames('owner@packaged.example'),
                  'Tab',
                  ...keyNames(ownerPassword),
                  'Return',
                ]);
                const end = Date.now() + 30_000;
                while (!/POST \/trellik-local\/[^ ]*\/getDeviceEnrollment 200/.test(upgraded.log())) {
                  assert.ok(Date.now() < end, `no sign-in reached the installed server:\n${upgraded.log()}`);
                  await sleep(200);
                }
                assert.match(
                  upgraded.log(),
                  /POST \/identitytoolkit\.googleapis\.com\/v1\/accounts:signInWithPassword 200/,
                );
              },
            );
            assert.doesNotMatch(
              trusted.stderr,
              /trellik: settings:|certificate authority file|cannot connect/,
            );
            const wrong = await runInstalledDesktop(work, `${backend}ca-file = ${stranger}/authority.crt\n`);
            assert.match(
              wrong.stderr,
              new RegExp(
                `certificate authority file ${stranger}/authority\\.crt: the backend's certificate is not trusted`,
              ),
            );

            // A malformed file: the error page in the window, and no connection
            // anywhere, not even the certificate check its ca-file line would make.
            const requestsBefore = upgraded.log().split('\n').length;
            let connections = 0;
            const listener = createServer((socket) => {
              connections += 1;
              socket.destroy();
            });
            const trap = await freePort();
            listener.listen(trap, '127.0.0.1');
            await once(listener, 'listening');
            try {
              for (const [malformed, line] of [
                [`backend = https://127.0.0.1:${trap}/trellik\nca-file = ${tlsFolder}/server.crt\n`, 1],
                [
                  `backend = https://127.0.0.1:${port}\nca-file = ${tlsFolder}/server.crt\nbackend = https://127.0.0.1:${trap}\n`,
                  3,
                ],
              ]) {
                const shown = await runInstalledDesktop(work, malformed);
                assert.ok(
                  shown.stderr.includes(`trellik: settings: ${shown.file}, line ${line}: `) &&
                    shown.stderr.includes('; connecting to no server'),
                  shown.stderr,
                );
                assert.doesNotMatch(shown.stderr, /certificate authority file/);
              }
              assert.equal(connections, 0);
            } finally {
              listener.close();
            }
            assert.equal(
              upgraded.log().split('\n').length,
              requestsBefore,
              'no request reached the installed server',
            );
          },
        );
      } finally {
        await upgraded.stop();
      }

      const owned = run('dpkg', ['-L', 'trellik', 'trellik-server'])
        .split('\n')
        .filter((p) => p && existsSync(p));
      dpkg('-r', 'trellik', 'trellik-server');
      const conffiles = ['/etc/trellik/trellik.conf', '/etc/trellik-server/server.env'];
      for (const path of owned) {
        if (statSync(path, { throwIfNoEntry: false })?.isDirectory()) continue;
        assert.equal(existsSync(path), conffiles.includes(path), `${path} after removal`);
      }
      assert.equal(existsSync('/etc/systemd/system/multi-user.target.wants/trellik-server.service'), false);
      dpkg('--purge', 'trellik', 'trellik-server');
      const left = ourPaths().filter((p) => !before_.includes(p));
      assert.deepEqual(
        left.filter((p) => !p.startsWith('/var/lib/trellik-server')),
        [],
        'nothing but the data folder',
      );
      assert.ok(existsSync('/var/lib/trellik-server/trellik.db'), 'the data folder is kept');
    },
  );
});
