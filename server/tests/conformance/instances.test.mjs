// Two server instances on one PostgreSQL database, the client alternating
// between them: whatever one instance records (sign-ins, challenges, custom
// tokens, device decisions, failed sign-ins, records) the other honours at once, and a rule
// checked before a write holds across both. Runs on PostgreSQL only.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { signInWithCustomToken, signInWithEmailAndPassword } from 'firebase/auth';
import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import {
  PASSWORD,
  client,
  deviceId,
  deviceKey,
  enterWithDevice,
  openSession,
  postgresState,
  rejection,
  seedFixture,
  startServer,
} from './harness.mjs';

describe('two instances on one database', { skip: !postgresState && 'runs on PostgreSQL only' }, () => {
  let fixture;
  let one;
  let two;
  let owner;

  before(async () => {
    fixture = seedFixture();
    [one, two] = await Promise.all([startServer(fixture.dataDir), startServer(fixture.dataDir)]);
    owner = await enterWithDevice(one, fixture, fixture.users.system_owner);
  });
  after(async () => {
    await owner?.close();
    await Promise.all([one?.stop(), two?.stop()]);
    fixture?.cleanup();
  });

  // Signs `user` in on `server` and has their new device approved by the owner (on instance one).
  const enrolled = async (server, user) => {
    const c = client(server);
    await signInWithEmailAndPassword(c.auth, user.email, PASSWORD);
    const key = deviceKey();
    await c.call('requestDeviceEnrollment', { name: 'Alternating', platform: 'windows', publicKey: key.pem });
    const id = deviceId(user.org, key.pem);
    await owner.call('decideDeviceEnrollment', { deviceId: id, status: 'approved' });
    return { c, id, key };
  };

  test('signed in on one, the device session opens on the other and a revocation there ends it at once', async () => {
    const onOne = await enrolled(one, fixture.users.maker);
    // The challenge comes from instance one, its answer goes to instance two.
    const { challenge, message } = await onOne.c.call('deviceSessionChallenge', { deviceId: onOne.id });
    const onTwo = client(two);
    await signInWithEmailAndPassword(onTwo.auth, fixture.users.maker.email, PASSWORD);
    const { token } = await onTwo.call('openDeviceSession', {
      deviceId: onOne.id,
      challengeId: challenge.id,
      signature: onOne.key.sign(message),
    });
    await signInWithCustomToken(onOne.c.auth, token);
    const trailers = query(collection(onOne.c.db, 'trailers'), where('organizationId', '==', fixture.orgA));
    await getDocs(trailers);

    const ownerOnTwo = await enterWithDevice(two, fixture, fixture.users.system_owner);
    await ownerOnTwo.call('decideDeviceEnrollment', { deviceId: onOne.id, status: 'revoked' });
    const refused = await rejection(getDocs(trailers));
    assert.equal(refused.code, 'permission-denied');
    for (const c of [onOne.c, onTwo, ownerOnTwo]) await c.close();
  });

  test('a challenge or custom token used on one instance is refused on the other', async () => {
    const { c, id, key } = await enrolled(one, fixture.users.admin);
    const { challenge, message } = await c.call('deviceSessionChallenge', { deviceId: id });
    const answer = { deviceId: id, challengeId: challenge.id, signature: key.sign(message) };
    const { token } = await c.call('openDeviceSession', answer);
    const onTwo = client(two);
    await signInWithEmailAndPassword(onTwo.auth, fixture.users.admin.email, PASSWORD);
    const again = await rejection(onTwo.call('openDeviceSession', answer));
    assert.match(again.message, /This challenge was already used/);

    await signInWithCustomToken(c.auth, token);
    const reused = await rejection(signInWithCustomToken(onTwo.auth, token));
    assert.equal(reused.code, 'auth/invalid-custom-token');
    for (const x of [c, onTwo]) await x.close();
  });

  test('failed sign-ins count across both instances', async () => {
    const signIn = (server, password) =>
      fetch(`${server.url}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ email: fixture.users.driver.email, password, returnSecureToken: true }),
      }).then((r) => r.json());
    // Three wrong passwords on one and two on the other: five in all, the account's limit.
    for (const server of [one, two, one, two, one]) {
      assert.equal((await signIn(server, 'wrong password')).error.message, 'INVALID_LOGIN_CREDENTIALS');
    }
    for (const server of [one, two]) {
      assert.match((await signIn(server, PASSWORD)).error.message, /^TOO_MANY_ATTEMPTS_TRY_LATER/);
    }
  });

  test('of two creates of one trailer number racing through both instances, exactly one wins, every time', async () => {
    const ownerOnTwo = client(two);
    await signInWithEmailAndPassword(ownerOnTwo.auth, fixture.users.system_owner.email, PASSWORD);
    await openSession(ownerOnTwo, owner.deviceId, owner.key);
    for (let round = 0; round < 20; round++) {
      const unitNumber = `TR-R${round}`;
      const results = await Promise.allSettled(
        [owner, ownerOnTwo, owner, ownerOnTwo].map((c) => c.call('createTrailer', { unitNumber })),
      );
      const won = results.filter((r) => r.status === 'fulfilled');
      assert.equal(
        won.length,
        1,
        `round ${round}: ${results.map((r) => r.reason?.message ?? 'won').join('; ')}`,
      );
      for (const lost of results.filter((r) => r.status === 'rejected')) {
        assert.match(lost.reason.message, new RegExp(`A trailer numbered ${unitNumber} already exists`));
      }
    }
    const stored = (
      await getDocs(query(collection(owner.db, 'trailers'), where('organizationId', '==', fixture.orgA)))
    ).docs
      .map((d) => d.data().unitNumber)
      .filter((n) => n.startsWith('TR-R'));
    assert.equal(stored.length, 20);
    assert.equal(new Set(stored).size, 20);
    await ownerOnTwo.close();
  });
});
