// Sign-in, document reads and callables through the real SDK, including each
// refusal as the page sees it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { signInWithEmailAndPassword, signOut } from 'firebase/auth';
import { collection, doc, getDoc, getDocs, query, where } from 'firebase/firestore/lite';

import { PASSWORD, client, enterWithDevice, rejection, seedFixture, startServer } from './harness.mjs';

describe('sign-in', () => {
  let fixture;
  let server;
  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir);
  });
  after(async () => {
    await server?.stop();
    fixture?.cleanup();
  });

  test('password sign-in gives the account id, claims and a working forced refresh', async () => {
    const c = client(server);
    try {
      const user = fixture.users.admin;
      const cred = await signInWithEmailAndPassword(
        c.auth,
        `  ${user.email.toUpperCase()} `.trim(),
        PASSWORD,
      );
      assert.equal(cred.user.uid, user.uid);
      assert.equal(cred.user.email, user.email);
      const result = await cred.user.getIdTokenResult();
      assert.equal(result.signInProvider, 'password');
      assert.equal(result.claims.organizationId, fixture.orgA);
      assert.equal(result.claims.role, 'admin');
      const before = await cred.user.getIdToken();
      await new Promise((r) => setTimeout(r, 1100));
      const refreshed = await cred.user.getIdToken(true);
      assert.notEqual(refreshed, before);
      assert.equal(c.auth.currentUser.uid, user.uid);
      await signOut(c.auth);
      assert.equal(c.auth.currentUser, null);
    } finally {
      await c.close();
    }
  });

  test('wrong passwords and unknown accounts fail alike, and repeated failures are limited', async () => {
    const c = client(server);
    try {
      const wrong = await rejection(
        signInWithEmailAndPassword(c.auth, fixture.users.maker.email, 'not it at all'),
      );
      assert.equal(wrong.code, 'auth/invalid-credential');
      const unknown = await rejection(signInWithEmailAndPassword(c.auth, 'nobody@a.example', PASSWORD));
      assert.equal(unknown.code, 'auth/invalid-credential');
      for (let i = 0; i < 4; i++) {
        await rejection(signInWithEmailAndPassword(c.auth, fixture.users.maker.email, 'not it at all'));
      }
      const limited = await rejection(
        signInWithEmailAndPassword(c.auth, fixture.users.maker.email, PASSWORD),
      );
      assert.equal(limited.code, 'auth/too-many-requests');
      assert.match(limited.message, /Too many unsuccessful sign-in attempts/);
    } finally {
      await c.close();
    }
  });
});

describe('records and callables', () => {
  let fixture;
  let server;
  let owner;
  let driver;
  let ownerB;
  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir);
    owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
    driver = await enterWithDevice(server, fixture, fixture.users.driver);
    ownerB = await enterWithDevice(server, fixture, fixture.users.ownerB);
  });
  after(async () => {
    for (const c of [owner, driver, ownerB]) await c?.close();
    await server?.stop();
    fixture?.cleanup();
  });

  test('createYard writes the yard and its activity record; the reads return them typed', async () => {
    const { yardId } = await owner.call('createYard', { name: '  Main Yard ', address: '1 Road' });
    const second = await owner.call('createYard', { name: 'Second Yard', address: '2 Road' });

    const yard = await getDoc(doc(owner.db, 'yards', yardId));
    assert.equal(yard.exists(), true);
    assert.equal(yard.id, yardId);
    assert.deepEqual(
      { ...yard.data(), createdAt: undefined },
      {
        organizationId: fixture.orgA,
        name: 'Main Yard',
        address: '1 Road',
        isPrimary: true,
        active: true,
        createdAt: undefined,
        createdBy: fixture.users.system_owner.uid,
      },
    );
    assert.equal((await getDoc(doc(owner.db, 'yards', second.yardId))).data().isPrimary, false);

    const yards = await getDocs(
      query(collection(driver.db, 'yards'), where('organizationId', '==', fixture.orgA)),
    );
    assert.deepEqual(yards.docs.map((d) => d.id).sort(), [yardId, second.yardId].sort());

    const logs = await getDocs(
      query(collection(owner.db, 'auditLogs'), where('organizationId', '==', fixture.orgA)),
    );
    const created = logs.docs.map((d) => d.data()).filter((l) => l.action === 'YARD_CREATED');
    assert.equal(created.length, 2);
    const log = created.find((l) => l.newValues.name === 'Main Yard');
    assert.equal(log.actorDisplayName, 'A system_owner');
    assert.equal(log.actorEmail, fixture.users.system_owner.email);
    assert.equal(log.actorRole, 'system_owner');
    assert.equal(typeof log.occurredAt.toMillis(), 'number');
    assert.ok(Math.abs(log.occurredAt.toMillis() - Date.now()) < 60000);

    // Organization B sees none of it.
    const fromB = await getDocs(
      query(collection(ownerB.db, 'yards'), where('organizationId', '==', fixture.orgB)),
    );
    assert.equal(fromB.size, 0);
  });

  test('single reads of the own profile and, for managers, the organization; a missing yard reads as absent', async () => {
    const me = await getDoc(doc(driver.db, 'users', fixture.users.driver.uid));
    assert.equal(me.data().role, 'driver');
    assert.equal(me.data().active, true);
    const org = await getDoc(doc(owner.db, 'organizations', fixture.orgA));
    assert.equal(org.data().name, 'Org A');
    assert.equal((await getDoc(doc(driver.db, 'yards', 'NoSuchYard0000000000'))).exists(), false);
    for (const name of ['trailers', 'trailerAssignments', 'customers', 'yardPositions', 'users']) {
      const snap = await getDocs(
        query(collection(driver.db, name), where('organizationId', '==', fixture.orgA)),
      );
      if (name === 'users') assert.equal(snap.size, 5);
      else assert.equal(snap.size, 0);
    }
  });

  test('reads outside the caller’s organization or the page’s reads are refused', async () => {
    const { yardId } = await owner.call('createYard', { name: 'Private', address: 'A' });
    // Another organization's yard reads exactly as an unknown one, so its id cannot be confirmed.
    assert.equal((await getDoc(doc(ownerB.db, 'yards', yardId))).exists(), false);
    assert.equal((await getDoc(doc(ownerB.db, 'yards', 'NoSuchYard0000000000'))).exists(), false);
    const cases = [
      ['another user’s profile', () => getDoc(doc(driver.db, 'users', fixture.users.admin.uid))],
      ['another organization', () => getDoc(doc(driver.db, 'organizations', fixture.orgB))],
      ['the own organization, not a manager', () => getDoc(doc(driver.db, 'organizations', fixture.orgA))],
      ['an unknown collection', () => getDoc(doc(driver.db, 'devices', 'x'))],
      [
        'a query on another organization',
        () => getDocs(query(collection(ownerB.db, 'yards'), where('organizationId', '==', fixture.orgA))),
      ],
      [
        'a query on another field',
        () => getDocs(query(collection(driver.db, 'yards'), where('name', '==', 'Private'))),
      ],
      [
        'a query with two filters',
        () =>
          getDocs(
            query(
              collection(driver.db, 'yards'),
              where('organizationId', '==', fixture.orgA),
              where('active', '==', true),
            ),
          ),
      ],
      [
        'a query of organizations',
        () =>
          getDocs(query(collection(driver.db, 'organizations'), where('organizationId', '==', fixture.orgA))),
      ],
    ];
    for (const [label, start] of cases) {
      const e = await rejection(start());
      assert.equal(e.code, 'permission-denied', label);
      assert.equal(e.message, 'Request failed with error: Missing or insufficient permissions.', label);
    }
  });

  test('without a device session nothing of the company is readable or callable', async () => {
    const c = client(server);
    try {
      await signInWithEmailAndPassword(c.auth, fixture.users.admin.email, PASSWORD);
      const read = await rejection(getDoc(doc(c.db, 'users', fixture.users.admin.uid)));
      assert.equal(read.code, 'permission-denied');
      const call = await rejection(c.call('createYard', { name: 'X', address: 'Y' }));
      assert.equal(call.code, 'functions/permission-denied');
      assert.match(call.message, /^Device access could not be verified\..* \[403\]$/);
      await signOut(c.auth);
      const anonymous = await rejection(
        getDocs(query(collection(c.db, 'yards'), where('organizationId', '==', fixture.orgA))),
      );
      assert.equal(anonymous.code, 'unauthenticated');
      const anonymousCall = await rejection(c.call('enrollmentSession', {}));
      assert.equal(anonymousCall.code, 'functions/unauthenticated');
    } finally {
      await c.close();
    }
  });

  test('callable refusals reach the page with their message', async () => {
    const role = await rejection(driver.call('createYard', { name: 'X', address: 'Y' }));
    assert.equal(role.code, 'functions/permission-denied');
    assert.equal(role.message, 'Only managers can add yards. [403]');
    const missing = await rejection(owner.call('createYard', { address: 'Y' }));
    assert.equal(missing.code, 'functions/invalid-argument');
    assert.equal(missing.message, 'Yard name is required. [400]');
    const long = await rejection(owner.call('createYard', { name: 'x'.repeat(101), address: 'Y' }));
    assert.equal(long.message, 'Yard name must be at most 100 characters long. [400]');
    const typed = await rejection(owner.call('createYard', { name: 5, address: 'Y' }));
    assert.equal(typed.message, 'Yard name must be text. [400]');
    const unknown = await rejection(owner.call('noSuchCallable', {}));
    assert.equal(unknown.code, 'functions/not-found');
    // Unknown fields are ignored.
    await owner.call('createYard', { name: 'Extra', address: 'Z', colour: 'red' });
  });

  test('syncStorageClaims puts the storage claims into the next ID token', async () => {
    const result = await driver.call('syncStorageClaims');
    assert.deepEqual(result.backgroundLayers, ['clean']);
    const claims = (await driver.auth.currentUser.getIdTokenResult(true)).claims;
    assert.deepEqual(claims.backgroundLayers, ['clean']);
    assert.equal(claims.organizationId, fixture.orgA);
    assert.ok(claims.device_session, 'the refreshed token keeps its device session');
    await driver.call('deviceSessionStatus', {});
  });
});
