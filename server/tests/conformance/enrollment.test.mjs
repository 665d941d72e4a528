// The whole enrollment flow through the real SDK: profile, request, owner
// list and decision on an approved device, challenge, signature, custom-token
// sign-in, session status; and each bad input refused with its message.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { signInWithCustomToken, signInWithEmailAndPassword } from 'firebase/auth';

import {
  PASSWORD,
  admin,
  client,
  deviceId,
  deviceKey,
  enterWithDevice,
  fingerprint,
  openSession,
  rejection,
  seedFixture,
  startServer,
} from './harness.mjs';

describe('device enrollment', () => {
  let fixture;
  let server;
  let owner;

  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir);
    owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
  });
  after(async () => {
    await owner?.close();
    await server?.stop();
    fixture?.cleanup();
  });

  test('a new device is requested, approved by the owner and opens a session for the same account', async () => {
    const user = fixture.users.switcher_driver;
    const c = client(server);
    try {
      await signInWithEmailAndPassword(c.auth, user.email, PASSWORD);
      const uid = c.auth.currentUser.uid;
      const profile = await c.call('enrollmentSession', {});
      assert.deepEqual(
        { organizationId: profile.organizationId, role: profile.role, name: profile.name },
        { organizationId: fixture.orgA, role: 'switcher_driver', name: 'A switcher_driver' },
      );
      const key = deviceKey();
      const id = deviceId(profile.organizationId, key.pem);
      assert.equal(await c.call('getDeviceEnrollment', { deviceId: id }), null);

      await c.call('requestDeviceEnrollment', {
        name: 'Switcher Tablet 1',
        platform: 'android',
        publicKey: key.pem,
      });
      const record = await c.call('getDeviceEnrollment', { deviceId: id });
      assert.equal(record.deviceId, id);
      assert.equal(record.status, 'pending');
      assert.equal(record.name, 'Switcher Tablet 1');
      assert.equal(record.platform, 'android');

      // Pending: no challenge.
      const pending = await rejection(c.call('deviceSessionChallenge', { deviceId: id }));
      assert.equal(pending.message, 'System-owner device approval is required. [400]');

      const list = await owner.call('listDeviceEnrollments', {});
      const entry = list.find((d) => d.deviceId === id);
      assert.equal(entry.status, 'pending');
      assert.match(entry.requestedBy, /A switcher_driver/);
      await owner.call('decideDeviceEnrollment', { deviceId: id, status: 'approved' });

      await openSession(c, id, key);
      assert.equal(c.auth.currentUser.uid, uid);
      const claims = (await c.auth.currentUser.getIdTokenResult()).claims;
      assert.equal(claims.organizationId, fixture.orgA);
      assert.equal(claims.role, 'switcher_driver');
      assert.ok(claims.device_session);

      // A second request for the same key changes nothing.
      await c.call('requestDeviceEnrollment', { name: 'Renamed', platform: 'windows', publicKey: key.pem });
      assert.equal((await c.call('getDeviceEnrollment', { deviceId: id })).name, 'Switcher Tablet 1');

      // Revocation ends the session at once, and a new request does not restore access.
      await owner.call('decideDeviceEnrollment', { deviceId: id, status: 'revoked' });
      const ended = await rejection(c.call('deviceSessionStatus', {}));
      assert.equal(ended.code, 'functions/permission-denied');
      await c.call('requestDeviceEnrollment', { name: 'Again', platform: 'android', publicKey: key.pem });
      assert.equal((await c.call('getDeviceEnrollment', { deviceId: id })).status, 'revoked');
    } finally {
      await c.close();
    }
  });

  test('listing and deciding belong to the system owner on an approved device', async () => {
    const adminClient = await enterWithDevice(server, fixture, fixture.users.admin);
    const signedInOnly = client(server);
    try {
      const refused = await rejection(adminClient.call('listDeviceEnrollments', {}));
      assert.equal(refused.message, 'Only the System Owner can review device requests. [403]');
      const decide = await rejection(
        adminClient.call('decideDeviceEnrollment', { deviceId: adminClient.deviceId, status: 'approved' }),
      );
      assert.equal(decide.code, 'functions/permission-denied');

      await signInWithEmailAndPassword(signedInOnly.auth, fixture.users.system_owner.email, PASSWORD);
      const noSession = await rejection(signedInOnly.call('listDeviceEnrollments', {}));
      assert.equal(noSession.code, 'functions/permission-denied');
    } finally {
      await adminClient.close();
      await signedInOnly.close();
    }
  });

  test('bad enrollment input is refused with a clear message and stores nothing', async () => {
    const c = client(server);
    try {
      await signInWithEmailAndPassword(c.auth, fixture.users.maker.email, PASSWORD);
      const key = deviceKey();
      const cases = [
        [
          {
            name: 'PC',
            platform: 'windows',
            publicKey: key.pem.replace('\n-----END', '\r\n-----END').slice(0, 178),
          },
          /Device public key/,
        ],
        [
          { name: 'PC', platform: 'windows', publicKey: key.pem.trimEnd() },
          /Device public key must be exactly 178/,
        ],
        [{ name: '', platform: 'windows', publicKey: key.pem }, /^Device name is required\. \[400\]$/],
        [{ name: 'x'.repeat(81), platform: 'windows', publicKey: key.pem }, /Device name must be at most 80/],
        [{ name: 'PC', platform: 'linux', publicKey: key.pem }, /Device type must be "windows" or "android"/],
        [{ name: 'PC', publicKey: key.pem }, /Device type is required/],
      ];
      for (const [data, message] of cases) {
        const e = await rejection(c.call('requestDeviceEnrollment', data));
        assert.equal(e.code, 'functions/invalid-argument', JSON.stringify(data));
        assert.match(e.message, message);
      }
      // A P-384 key of the right shape is not a P-256 key.
      const { generateKeyPairSync } = await import('node:crypto');
      const p384 = generateKeyPairSync('ec', { namedCurve: 'P-384' }).publicKey.export({
        type: 'spki',
        format: 'pem',
      });
      const wrongCurve = await rejection(
        c.call('requestDeviceEnrollment', { name: 'PC', platform: 'windows', publicKey: p384 }),
      );
      assert.equal(wrongCurve.code, 'functions/invalid-argument');
      assert.equal(await c.call('getDeviceEnrollment', { deviceId: deviceId(fixture.orgA, key.pem) }), null);

      const badStatus = await rejection(
        owner.call('decideDeviceEnrollment', { deviceId: owner.deviceId, status: 'pending' }),
      );
      assert.match(badStatus.message, /Status must be "approved" or "revoked"/);
    } finally {
      await c.close();
    }
  });

  test('challenges are bound to user and device, single-use, and signatures are checked', async () => {
    const user = fixture.users.driver;
    const c = await enterWithDevice(server, fixture, user);
    const other = await enterWithDevice(server, fixture, fixture.users.maker);
    try {
      const id = c.deviceId;
      const { challenge, message } = await c.call('deviceSessionChallenge', { deviceId: id });
      assert.ok(message.startsWith('["trellik-device-v1",'));

      // Another user's challenge.
      const stolen = await rejection(
        other.call('openDeviceSession', {
          deviceId: id,
          challengeId: challenge.id,
          signature: c.key.sign(message),
        }),
      );
      assert.equal(stolen.message, 'This challenge was not issued to this account and device. [403]');
      // Another device of the caller's organization named with this challenge.
      const wrongDevice = await rejection(
        c.call('openDeviceSession', {
          deviceId: other.deviceId,
          challengeId: challenge.id,
          signature: c.key.sign(message),
        }),
      );
      assert.equal(wrongDevice.code, 'functions/permission-denied');
      // A signature by another key, and malformed signatures.
      const forged = await rejection(
        c.call('openDeviceSession', {
          deviceId: id,
          challengeId: challenge.id,
          signature: deviceKey().sign(message),
        }),
      );
      assert.equal(forged.message, 'The device signature could not be verified. [403]');
      for (const signature of ['A'.repeat(85), 'A'.repeat(87), `${'A'.repeat(85)}=`, `${'A'.repeat(85)}+`]) {
        const e = await rejection(
          c.call('openDeviceSession', { deviceId: id, challengeId: challenge.id, signature }),
        );
        assert.equal(e.code, 'functions/invalid-argument', signature);
        assert.match(e.message, /^Signature /);
      }
      // The right signature works once.
      const { token } = await c.call('openDeviceSession', {
        deviceId: id,
        challengeId: challenge.id,
        signature: c.key.sign(message),
      });
      const reused = await rejection(
        c.call('openDeviceSession', {
          deviceId: id,
          challengeId: challenge.id,
          signature: c.key.sign(message),
        }),
      );
      assert.equal(reused.message, 'This challenge was already used. Please try again. [400]');
      // The custom token is single-use too.
      await signInWithCustomToken(c.auth, token);
      const again = await rejection(signInWithCustomToken(c.auth, token));
      assert.equal(again.code, 'auth/invalid-custom-token');
      await c.call('deviceSessionStatus', {});
    } finally {
      await c.close();
      await other.close();
    }
  });

  test('the device id is per organization', async () => {
    const key = deviceKey();
    const b = client(server);
    try {
      await signInWithEmailAndPassword(b.auth, fixture.users.ownerB.email, PASSWORD);
      await b.call('requestDeviceEnrollment', { name: 'Shared PC', platform: 'windows', publicKey: key.pem });
      assert.equal(
        (await b.call('getDeviceEnrollment', { deviceId: deviceId(fixture.orgB, key.pem) })).status,
        'pending',
      );
      // Org A's id of the same key does not exist in B, and A's devices are invisible to B.
      assert.equal(await b.call('getDeviceEnrollment', { deviceId: deviceId(fixture.orgA, key.pem) }), null);
      assert.equal(await b.call('getDeviceEnrollment', { deviceId: owner.deviceId }), null);
      const e = await rejection(b.call('deviceSessionChallenge', { deviceId: owner.deviceId }));
      assert.equal(e.message, 'System-owner device approval is required. [400]');
      admin(fixture.dataDir, [
        'device',
        'approve',
        '--org',
        fixture.orgB,
        '--fingerprint',
        fingerprint(deviceId(fixture.orgB, key.pem)).toLowerCase().replaceAll(' ', ''),
      ]);
      await openSession(b, deviceId(fixture.orgB, key.pem), key);
    } finally {
      await b.close();
    }
  });
});
