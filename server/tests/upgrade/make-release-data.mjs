// Makes the data folder kept in release-0.1.0-data.tar.gz: what a server of
// that release holds after a day's use. Run once with that release's binary:
//   TRELLIK_SERVER_BIN=/path/to/0.1.0/trellik-server node server/tests/upgrade/make-release-data.mjs OUT.tar.gz
// The demo organization gives every kind of record; on top, the system
// owner's device (approved at once), a second device approved on the command
// line, a pending one, a yard with a stored image, a customer added.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { signInWithEmailAndPassword } from 'firebase/auth';
import { ref, uploadBytes } from 'firebase/storage';

import {
  PASSWORD,
  admin,
  client,
  deviceId,
  deviceKey,
  fingerprint,
  openSession,
  startServer,
} from '../conformance/harness.mjs';

const out = resolve(process.argv[2] ?? 'release-data.tar.gz');
const dataDir = mkdtempSync(join(tmpdir(), 'trellik-release-data-'));
try {
  admin(dataDir, ['demo', '--password-stdin'], `${PASSWORD}\n`);
  const server = await startServer(dataDir);
  const org = admin(dataDir, ['org', 'create', '--name', 'Second Company']);
  admin(
    dataDir,
    [
      'user',
      'add',
      '--org',
      org,
      '--email',
      'owner@second.example',
      '--name',
      'Second Owner',
      '--role',
      'system_owner',
    ],
    `${PASSWORD}\n`,
  );

  async function enter(email, name) {
    const c = client(server);
    const { user } = await signInWithEmailAndPassword(c.auth, email, PASSWORD);
    const { organizationId } = (await user.getIdTokenResult()).claims;
    const key = deviceKey();
    await c.call('requestDeviceEnrollment', { name, platform: 'windows', publicKey: key.pem });
    return { c, key, org: organizationId };
  }

  // The owner's first request is approved at once in the demo organization.
  const owner = await enter('owner@demo.trellik.example', 'Yard Office PC');
  const demoOrg = owner.org;
  const ownerDevice = deviceId(demoOrg, owner.key.pem);
  await openSession(owner.c, ownerDevice, owner.key);
  const { yardId } = await owner.c.call('createYard', { name: 'Fixture Yard', address: '1 Fixture Road' });
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
    'base64',
  );
  await uploadBytes(
    ref(owner.c.storage, `organizations/${demoOrg}/yards/${yardId}/background/yard-background`),
    png,
    {
      contentType: 'image/png',
      customMetadata: { source: 'release fixture' },
    },
  );
  await owner.c.call('createCustomer', { name: 'Fixture Freight Ltd' });

  const switcher = await enter('switcher@demo.trellik.example', 'Switcher Tablet 1');
  admin(dataDir, [
    'device',
    'approve',
    '--org',
    demoOrg,
    '--fingerprint',
    fingerprint(deviceId(demoOrg, switcher.key.pem)),
  ]);
  await enter('driver@demo.trellik.example', 'Driver Tablet'); // left pending

  for (const c of [owner.c, switcher.c]) await c.close();
  await server.stop();
  execFileSync('tar', [
    '-czf',
    out,
    '-C',
    dataDir,
    '--owner=0',
    '--group=0',
    '--numeric-owner',
    '--sort=name',
    '.',
  ]);
  console.log(`wrote ${out}`);
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
