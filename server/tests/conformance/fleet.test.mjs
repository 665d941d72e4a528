// The fleet, customer and activity-log callables through the real SDK, with
// the request fields the dashboard sends and the records it reads back; one
// refusal of each, message text intact.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import { enterWithDevice, rejection, seedFixture, startServer } from './harness.mjs';

describe('fleet, customers and the activity archive', () => {
  let fixture;
  let server;
  let owner;
  let maker;
  let driver;
  let yardId;

  const read = async (c, name) => {
    const snap = await getDocs(query(collection(c.db, name), where('organizationId', '==', fixture.orgA)));
    return snap.docs.map((d) => ({ id: d.id, ...d.data() }));
  };
  const activity = async (action, field, value) =>
    (await read(owner, 'auditLogs')).filter((l) => l.action === action && l[field] === value);

  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir);
    owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
    maker = await enterWithDevice(server, fixture, fixture.users.maker);
    driver = await enterWithDevice(server, fixture, fixture.users.driver);
    ({ yardId } = await owner.call('createYard', { name: 'Main Yard', address: '1 Road' }));
  });
  after(async () => {
    for (const c of [owner, maker, driver]) await c?.close();
    await server?.stop();
    fixture?.cleanup();
  });

  test('createTrailer and removeTrailer as the Trailer List sends them', async () => {
    const form = { unitNumber: ' TR-501 ', type: 'Dry van', year: '2021', make: 'Utility', model: '' };
    const { trailerId } = await maker.call('createTrailer', { ...form, yardId });

    let trailer = (await read(driver, 'trailers')).find((t) => t.id === trailerId);
    assert.deepEqual(
      { ...trailer, createdAt: undefined },
      {
        id: trailerId,
        organizationId: fixture.orgA,
        unitNumber: 'TR-501',
        type: 'Dry van',
        year: '2021',
        make: 'Utility',
        model: '',
        status: 'available',
        loadStatus: 'empty',
        yardId,
        active: true,
        createdAt: undefined,
        createdBy: fixture.users.maker.uid,
      },
    );
    const [created] = await activity('TRAILER_CREATED', 'trailerId', trailerId);
    assert.equal(created.trailerUnitNumber, 'TR-501');
    assert.equal(created.actorDisplayName, 'A maker');
    assert.equal(created.actorRole, 'maker');
    assert.equal(created.yardId, yardId);

    const bare = await rejection(maker.call('createTrailer', { ...form, unitNumber: 'tr-  ', yardId }));
    assert.equal(bare.code, 'functions/invalid-argument');
    assert.equal(bare.message, 'Enter the trailer number after TR-. [400]');

    await maker.call('removeTrailer', { trailerId });
    trailer = (await read(driver, 'trailers')).find((t) => t.id === trailerId);
    assert.equal(trailer.active, false);
    assert.equal((await activity('TRAILER_REMOVED', 'trailerId', trailerId)).length, 1);

    const again = await rejection(maker.call('removeTrailer', { trailerId }));
    assert.equal(again.code, 'functions/failed-precondition');
    assert.equal(again.message, 'TR-501 has already been removed. [400]');
    const role = await rejection(driver.call('removeTrailer', { trailerId }));
    assert.equal(role.code, 'functions/permission-denied');
    assert.equal(role.message, 'Only admins, makers and the System Owner can remove trailers. [403]');
  });

  test('createCustomer and removeCustomer as the Customers tab sends them', async () => {
    const { customerId } = await owner.call('createCustomer', { name: 'Harbor Grain' });
    let customer = (await read(driver, 'customers')).find((c) => c.id === customerId);
    assert.equal(customer.name, 'Harbor Grain');
    assert.equal(customer.active, true);
    assert.equal(
      (await activity('CUSTOMER_ADDED', 'customerId', customerId))[0].customerName,
      'Harbor Grain',
    );

    const duplicate = await rejection(owner.call('createCustomer', { name: 'harbor grain' }));
    assert.equal(duplicate.code, 'functions/already-exists');
    assert.equal(duplicate.message, 'A customer named harbor grain already exists. [409]');
    const role = await rejection(maker.call('createCustomer', { name: 'Other' }));
    assert.equal(role.message, 'Only managers can add customers. [403]');

    await owner.call('removeCustomer', { customerId });
    customer = (await read(driver, 'customers')).find((c) => c.id === customerId);
    assert.equal(customer.active, false);
    assert.equal(
      (await activity('CUSTOMER_REMOVED', 'customerId', customerId))[0].customerName,
      'Harbor Grain',
    );

    const again = await rejection(owner.call('removeCustomer', { customerId }));
    assert.equal(again.code, 'functions/failed-precondition');
    assert.equal(again.message, 'Harbor Grain was already removed from customer choices. [400]');
  });

  test('deleteAuditLog moves a record into the archive that getDeletedAuditLogs returns', async () => {
    const { customerId } = await owner.call('createCustomer', { name: 'Archive Test Co' });
    const [log] = await activity('CUSTOMER_ADDED', 'customerId', customerId);
    const before = Date.now();
    await owner.call('deleteAuditLog', { auditLogId: log.id });

    assert.equal(
      (await read(owner, 'auditLogs')).some((l) => l.id === log.id),
      false,
    );
    const { logs } = await owner.call('getDeletedAuditLogs');
    const entry = logs.find((l) => l.originalAuditLogId === log.id);
    assert.equal(typeof entry.id, 'string');
    assert.notEqual(entry.id, log.id);
    assert.equal(entry.action, 'CUSTOMER_ADDED');
    assert.equal(entry.customerName, 'Archive Test Co');
    assert.equal(entry.actorDisplayName, 'A system_owner');
    assert.equal(entry.deletedByDisplayName, 'A system_owner');
    assert.equal(entry.deletedByEmail, fixture.users.system_owner.email);
    assert.equal(entry.deletedByRole, 'system_owner');
    assert.equal(typeof entry.deletedAtMillis, 'number');
    assert.ok(entry.deletedAtMillis >= before - 5000 && entry.deletedAtMillis <= Date.now() + 5000);

    const again = await rejection(owner.call('deleteAuditLog', { auditLogId: log.id }));
    assert.equal(again.code, 'functions/failed-precondition');
    assert.equal(again.message, 'This activity record has already been deleted. [400]');
    const notOwner = await rejection(maker.call('getDeletedAuditLogs'));
    assert.equal(notOwner.code, 'functions/permission-denied');
    assert.equal(notOwner.message, 'Only the System Owner can view deleted activity. [403]');
    const archiveRead = await rejection(
      getDocs(query(collection(owner.db, 'deletedAuditLogs'), where('organizationId', '==', fixture.orgA))),
    );
    assert.equal(archiveRead.code, 'permission-denied');
  });
});
