// Test harness for the SDK conformance tests: starts trellik-server on a
// fresh data folder and a free loopback port, seeds organizations and users
// through the command line, and gives each test a real Firebase JS SDK
// client (auth, lite documents, storage, functions) wired to it with the
// emulator-connection functions, exactly as the page connects.
import { spawn, spawnSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { deleteApp, initializeApp } from 'firebase/app';
import {
  connectAuthEmulator,
  inMemoryPersistence,
  initializeAuth,
  signInWithCustomToken,
  signInWithEmailAndPassword,
} from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore, setLogLevel } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions, httpsCallable } from 'firebase/functions';
import { connectStorageEmulator, getStorage } from 'firebase/storage';

// Refusals are expected here; the SDK would log each one.
setLogLevel('silent');

const here = dirname(fileURLToPath(import.meta.url));
export const serverBin =
  process.env.TRELLIK_SERVER_BIN ?? resolve(here, '../../../build/h-server/bin/trellik-server');

export const PROJECT = 'trellik-local';
export const BUCKET = 'trellik-local.appspot.com';
export const PASSWORD = 'correct horse battery';

/**
 * With TRELLIK_TEST_POSTGRES naming the state folder of a running test
 * cluster (scripts/postgres.sh), every data folder gets a PostgreSQL schema
 * of its own, and the server and the commands run on it; otherwise on the
 * SQLite database in the data folder.
 */
export const postgresState = process.env.TRELLIK_TEST_POSTGRES || '';
const schemas = new Map();

/** The URL of the test cluster's database, or '' on SQLite. */
export function postgresUrl() {
  return postgresState ? readFileSync(join(postgresState, 'url'), 'utf8').trim() : '';
}

/** Runs SQL on the test cluster as its owner. */
export function psql(sql, url = postgresUrl()) {
  const r = spawnSync('psql', ['-q', '-v', 'ON_ERROR_STOP=1', url, '-c', sql], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout;
}

/** The command-line arguments that choose the database of `dataDir`. */
export function databaseArgs(dataDir) {
  if (!postgresState) return [];
  if (!schemas.has(dataDir)) {
    const schema = `t_${Math.random()
      .toString(36)
      .slice(2, 12)
      .replace(/[^a-z0-9]/g, 'x')}`;
    const base = postgresUrl();
    psql(`CREATE SCHEMA ${schema}`, base);
    schemas.set(dataDir, `${base}${base.includes('?') ? '&' : '?'}options=-csearch_path%3D${schema}`);
  }
  return ['--database', schemas.get(dataDir)];
}

/** Runs a command-line subcommand; returns trimmed stdout or throws with stderr. */
export function admin(dataDir, args, input) {
  const r = spawnSync(serverBin, [...args, '--data', dataDir, ...databaseArgs(dataDir)], {
    input: input ?? '',
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout.trim();
}

/** Starts `serve`; resolves once it prints its listening line. */
export async function startServer(dataDir, extraArgs = []) {
  const args = [
    'serve',
    '--listen',
    '127.0.0.1:0',
    '--data',
    dataDir,
    ...databaseArgs(dataDir),
    ...extraArgs,
  ];
  const child = spawn(serverBin, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    if (stderr.length > 200000) stderr = stderr.slice(-100000);
  });
  const { scheme, port } = await new Promise((resolvePort, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (https?):\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolvePort({ scheme: m[1], port: Number(m[2]) });
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}: ${stderr}`)));
  });
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return {
    port,
    url: `${scheme}://127.0.0.1:${port}`,
    child,
    exited,
    log: () => stderr,
    async stop() {
      child.kill('SIGTERM');
      return exited;
    },
  };
}

/** A data folder with two organizations: A with one user per role, B with a system owner. */
export function seedFixture() {
  const dataDir = mkdtempSync(join(tmpdir(), 'trellik-server-test-'));
  const orgA = admin(dataDir, ['org', 'create', '--name', 'Org A']);
  const orgB = admin(dataDir, ['org', 'create', '--name', 'Org B']);
  const users = {};
  for (const role of ['system_owner', 'admin', 'maker', 'switcher_driver', 'driver']) {
    const email = `${role}@a.example`;
    const uid = admin(
      dataDir,
      ['user', 'add', '--org', orgA, '--email', email, '--name', `A ${role}`, '--role', role],
      `${PASSWORD}\n`,
    );
    users[role] = { email, uid, org: orgA, role };
  }
  const ownerB = admin(
    dataDir,
    [
      'user',
      'add',
      '--org',
      orgB,
      '--email',
      'owner@b.example',
      '--name',
      'B owner',
      '--role',
      'system_owner',
    ],
    `${PASSWORD}\n`,
  );
  users.ownerB = { email: 'owner@b.example', uid: ownerB, org: orgB, role: 'system_owner' };
  return { dataDir, orgA, orgB, users, cleanup: () => rmSync(dataDir, { recursive: true, force: true }) };
}

let appCounter = 0;

/** One SDK client, connected to the server like the page connects. */
export function client(server) {
  const app = initializeApp(
    {
      apiKey: 'trellik-local-web-api-key-000000000000',
      authDomain: 'trellik-local.firebaseapp.com',
      projectId: PROJECT,
      storageBucket: BUCKET,
      appId: '1:000000000000:web:0000000000000000',
    },
    `client-${++appCounter}`,
  );
  const auth = initializeAuth(app, { persistence: inMemoryPersistence });
  connectAuthEmulator(auth, server.url, { disableWarnings: true });
  const db = getFirestore(app);
  connectFirestoreEmulator(db, '127.0.0.1', server.port);
  const functions = getFunctions(app, 'us-central1');
  connectFunctionsEmulator(functions, '127.0.0.1', server.port);
  const storage = getStorage(app);
  connectStorageEmulator(storage, '127.0.0.1', server.port);
  const call = async (name, data) => (await httpsCallable(functions, name)(data)).data;
  return { app, auth, db, functions, storage, call, close: () => deleteApp(app) };
}

/** A device key pair as the desktop program holds it. */
export function deviceKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const pem = publicKey.export({ type: 'spki', format: 'pem' });
  return {
    pem,
    sign: (message) =>
      sign('sha256', Buffer.from(message, 'utf8'), { key: privateKey, dsaEncoding: 'ieee-p1363' }).toString(
        'base64url',
      ),
  };
}

export function deviceId(org, pem) {
  return createHash('sha256').update(`${org}\n${pem}`, 'utf8').digest('hex');
}

export function fingerprint(id) {
  return id.toUpperCase().match(/.{4}/g).join(' ');
}

/**
 * Signs in, enrols a fresh device key, has it approved on the command line and
 * opens a device session, as the page's `enter` does. Returns the client.
 */
export async function enterWithDevice(server, fixture, user, key = deviceKey()) {
  const c = client(server);
  await signInWithEmailAndPassword(c.auth, user.email, PASSWORD);
  await c.call('requestDeviceEnrollment', {
    name: `${user.role} device`,
    platform: 'windows',
    publicKey: key.pem,
  });
  const id = deviceId(user.org, key.pem);
  admin(fixture.dataDir, ['device', 'approve', '--org', user.org, '--fingerprint', fingerprint(id)]);
  await openSession(c, id, key);
  return Object.assign(c, { deviceId: id, key, user });
}

export async function openSession(c, id, key) {
  const { challenge, message } = await c.call('deviceSessionChallenge', { deviceId: id });
  const { token } = await c.call('openDeviceSession', {
    deviceId: id,
    challengeId: challenge.id,
    signature: key.sign(message),
  });
  await signInWithCustomToken(c.auth, token);
  await c.call('deviceSessionStatus', {});
}

/** Resolves to the error a promise rejects with (fails if it resolves). */
export async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error('expected a rejection');
}

/**
 * The upload burst: `concurrency` uploads of `bytes` each at once, by the
 * client `owner` (a system owner with a device session) to the background
 * files of `yardId`, `rounds` times. Returns the answers' statuses counted;
 * 503 ("try again") is what the body budget answers when it is spent.
 */
export async function uploadBurst(
  server,
  owner,
  yardId,
  { concurrency = 24, rounds = 10, bytes = 9.5 * 1024 * 1024 } = {},
) {
  const token = await owner.auth.currentUser.getIdToken();
  const png = Buffer.alloc(Math.floor(bytes), 7);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png);
  const files = ['yard-background', 'yard-background-clean', 'yard-background-blueprint'];
  const statuses = {};
  for (let round = 0; round < rounds; round++) {
    await Promise.all(
      Array.from({ length: concurrency }, async (_, i) => {
        const name = `organizations/${owner.user.org}/yards/${yardId}/background/${files[i % files.length]}`;
        const body = Buffer.concat([
          Buffer.from(
            `--b\r\nContent-Type: application/json; charset=utf-8\r\n\r\n${JSON.stringify({ name, contentType: 'image/png' })}\r\n` +
              '--b\r\nContent-Type: image/png\r\n\r\n',
          ),
          png,
          Buffer.from('\r\n--b--'),
        ]);
        const r = await fetch(`${server.url}/v0/b/${BUCKET}/o?name=${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: {
            authorization: `Firebase ${token}`,
            'x-goog-upload-protocol': 'multipart',
            'content-type': 'multipart/related; boundary=b',
          },
          body,
        });
        await r.arrayBuffer();
        statuses[r.status] = (statuses[r.status] ?? 0) + 1;
      }),
    );
  }
  return statuses;
}

/** Resident memory of a process, in MiB. */
export function residentMiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}
