// The two Debian packages, built by scripts/package.sh and used on this
// machine as an administrator would: their contents and control fields;
// an older release installed, its server started by hand exactly as its
// systemd unit would start it and given an organization; the current release
// installed over it (data and edited settings kept); both removed and purged,
// leaving nothing of theirs but the data folder. Installing needs root, so
// that part is skipped otherwise; whatever it created is removed after.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';

const root = resolve(import.meta.dirname, '../..');
const version = /project\(trellik VERSION (\d+\.\d+\.\d+)/.exec(readFileSync(join(root, 'CMakeLists.txt'), 'utf8'))[1];
const older = `${version}~older`;
const installed = (name) => spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' }).stdout.includes('install ok installed');
const cannotBuild =
  spawnSync('dpkg-shlibdeps', ['--version']).status !== 0 ? 'dpkg-dev is missing (scripts/setup.sh installs it)' : false;
const cannotInstall =
  cannotBuild ||
  (process.getuid?.() !== 0
    ? 'installing packages needs root (scripts/test.sh runs as root in CI)'
    : installed('trellik') || installed('trellik-server')
      ? 'Trellik packages are installed on this machine; the test would replace them'
      : false);

const run = (command, args, options = {}) => execFileSync(command, args, { encoding: 'utf8', ...options });
const dpkg = (...args) => run('dpkg', args, { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
const asTrellik = (args, input) => run('runuser', ['-u', 'trellik', '--', '/usr/bin/trellik-server', ...args], { input: input ?? '' });

/** Every path of ours outside the package database: what removal must take away. */
function ourPaths() {
  const out = spawnSync(
    'find',
    ['/etc', '/usr/bin', '/usr/lib/systemd', '/usr/share/applications', '/usr/share/icons/hicolor', '/usr/share/man/man1',
      '/usr/share/doc', '/var/lib', '-path', '/var/lib/dpkg', '-prune', '-o', '-iname', '*trellik*', '-print'],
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

describe('Debian packages', () => {
  let work;
  let before_;
  let createdUser = false;
  let createdData = false;
  const debs = (dir) => ['trellik', 'trellik-server'].map((name) => join(work, dir, `${name}_${dir === 'old' ? older : version}_amd64.deb`));

  before(() => {
    if (cannotBuild) return;
    work = mkdtempSync(join(tmpdir(), 'trellik-packages-'));
    if (!cannotInstall) {
      createdUser = spawnSync('getent', ['passwd', 'trellik']).status !== 0;
      createdData = !existsSync('/var/lib/trellik-server');
      before_ = ourPaths();
    }
    run('bash', [join(root, 'scripts/package.sh'), '--out', join(work, 'new')], { stdio: ['ignore', 'ignore', 'inherit'] });
    run('bash', [join(root, 'scripts/package.sh'), '--version', older, '--out', join(work, 'old')], {
      env: { ...process.env, TRELLIK_PACKAGE_SKIP_BUILD: '1' },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  });
  after(() => {
    if (!cannotInstall) for (const name of ['trellik', 'trellik-server']) spawnSync('dpkg', ['--purge', name]);
    if (createdData) rmSync('/var/lib/trellik-server', { recursive: true, force: true });
    if (createdUser) spawnSync('deluser', ['--system', '--quiet', 'trellik']);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('the packages hold the programs, their settings and the service, with dependencies read from the binaries', { skip: cannotBuild }, () => {
    const [desktop, server] = debs('new');
    const field = (deb, name) => run('dpkg-deb', ['-f', deb, name]).trim();
    const files = (deb) => run('dpkg-deb', ['-c', deb]).split('\n').filter(Boolean).map((l) => l.split(/\s+/));
    for (const [deb, name, libraries] of [
      [desktop, 'trellik', ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libssl3']],
      [server, 'trellik-server', ['libsqlite3-0', 'libpq5', 'libsodium23', 'adduser']],
    ]) {
      assert.equal(field(deb, 'Package'), name);
      assert.equal(field(deb, 'Version'), version);
      assert.equal(field(deb, 'Architecture'), 'amd64');
      for (const lib of libraries) assert.match(field(deb, 'Depends'), new RegExp(`(^|, )${lib}\\b`), `${name} depends on ${lib}`);
      assert.ok(Number(field(deb, 'Installed-Size')) > 100);
      for (const entry of files(deb)) assert.equal(entry[1], 'root/root', `${entry[5]} owned by root`);
    }
    const paths = (deb) => files(deb).map((e) => e[5].replace(/^\./, '')).filter((p) => !p.endsWith('/'));
    assert.deepEqual(paths(desktop).sort(), [
      '/etc/trellik/trellik.conf',
      '/usr/bin/trellik',
      '/usr/share/applications/trellik.desktop',
      '/usr/share/doc/trellik/copyright',
      '/usr/share/icons/hicolor/256x256/apps/trellik.png',
      '/usr/share/icons/hicolor/scalable/apps/trellik.svg',
    ]);
    assert.deepEqual(paths(server).sort(), [
      '/etc/trellik-server/server.env',
      '/lib/systemd/system/trellik-server.service',
      '/lib/systemd/system/trellik-server@.service',
      '/usr/bin/trellik-server',
      '/usr/share/doc/trellik-server/README.md',
      '/usr/share/doc/trellik-server/copyright',
      '/usr/share/man/man1/trellik-server.1.gz',
    ]);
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
  });

  test('install, start as the unit does, upgrade over the older release, remove and purge', { skip: cannotInstall }, async () => {
    dpkg('-i', ...debs('old'));
    assert.match(run('/usr/bin/trellik', ['--version']), new RegExp(`^trellik ${version.replace(/\./g, '\\.')}\\n$`));
    assert.match(run('/usr/bin/trellik-server', ['--version']), new RegExp(`^trellik-server ${version.replace(/\./g, '\\.')}\\n$`));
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
    const tls = '/etc/trellik-server/tls';
    run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', `${tls}/server.key`, '-out', `${tls}/server.crt`],
    { stdio: 'ignore' });
    run('chgrp', ['trellik', `${tls}/server.key`, `${tls}/server.crt`]);
    run('chmod', ['0640', `${tls}/server.key`, `${tls}/server.crt`]);
    const port = await freePort();
    const settings = readFileSync('/etc/trellik-server/server.env', 'utf8')
      .replace(/^TRELLIK_LISTEN_HOST=.*$/m, 'TRELLIK_LISTEN_HOST=127.0.0.1')
      .replace(/^TRELLIK_PORT=.*$/m, `TRELLIK_PORT=${port}`);
    writeFileSync('/etc/trellik-server/server.env', settings);
    const command = unitCommand('/lib/systemd/system/trellik-server.service', readEnvFile('/etc/trellik-server/server.env'));
    assert.equal(command[0], '/usr/bin/trellik-server');

    const org = asTrellik(['org', 'create', '--data', '/var/lib/trellik-server', '--name', 'Packaged Company']).trim();
    const server = spawn('runuser', ['-u', 'trellik', '--', ...command], { stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    server.stderr.on('data', (d) => (log += d));
    try {
      await new Promise((resolveListening, reject) => {
        let out = '';
        server.stdout.on('data', (d) => {
          out += d;
          if (out.includes(`listening on https://127.0.0.1:${port}`)) resolveListening();
        });
        server.on('exit', (code) => reject(new Error(`the installed server exited with ${code}: ${log}`)));
      });
      const status = await new Promise((r, reject) => {
        request({ host: '127.0.0.1', port, path: '/readyz', ca: readFileSync(`${tls}/server.crt`) }, (res) => r(res.statusCode))
          .on('error', reject)
          .end();
      });
      assert.equal(status, 200);
    } finally {
      server.kill('SIGTERM');
      await new Promise((r) => server.on('close', r));
    }
    assert.match(log, /stopped/);

    // Upgrade: the administrator's settings and the company's data stay.
    writeFileSync('/etc/trellik/trellik.conf', `${readFileSync('/etc/trellik/trellik.conf', 'utf8')}backend = https://yard.example.com:8443\n`);
    dpkg('-i', ...debs('new'));
    for (const name of ['trellik', 'trellik-server']) {
      assert.equal(run('dpkg-query', ['-W', '-f=${Version}', name]), version);
    }
    assert.match(readFileSync('/etc/trellik/trellik.conf', 'utf8'), /^backend = https:\/\/yard\.example\.com:8443$/m);
    assert.match(readFileSync('/etc/trellik-server/server.env', 'utf8'), new RegExp(`^TRELLIK_PORT=${port}$`, 'm'));
    assert.equal(asTrellik(['device', 'list', '--data', '/var/lib/trellik-server', '--org', org]).trim(), 'No devices.');

    const owned = run('dpkg', ['-L', 'trellik', 'trellik-server']).split('\n').filter((p) => p && existsSync(p));
    dpkg('-r', 'trellik', 'trellik-server');
    const conffiles = ['/etc/trellik/trellik.conf', '/etc/trellik-server/server.env'];
    for (const path of owned) {
      if (statSync(path, { throwIfNoEntry: false })?.isDirectory()) continue;
      assert.equal(existsSync(path), conffiles.includes(path), `${path} after removal`);
    }
    assert.equal(existsSync('/etc/systemd/system/multi-user.target.wants/trellik-server.service'), false);
    dpkg('--purge', 'trellik', 'trellik-server');
    const left = ourPaths().filter((p) => !before_.includes(p));
    assert.deepEqual(left.filter((p) => !p.startsWith('/var/lib/trellik-server')), [], 'nothing but the data folder');
    assert.ok(existsSync('/var/lib/trellik-server/trellik.db'), 'the data folder is kept');
  });
});
