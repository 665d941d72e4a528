// The gate's callables and the visits they keep, through the real SDK, with
// the request fields the Gate tab sends and the records it reads back; the
// refusals it shows, message text intact.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import { enterWithDevice, rejection, seedFixture, startServer } from './harness.mjs';

describe('the gate', () => {
  let fixture;
  let server;
  let owner;
  let switcher;
  let driver;
  let yardId;
  let spotId;

  const read = async (c, name) => {
    const snap = await getDocs(query(collection(c.db, name), where('organizationId', '==', fixture.orgA)));
    return snap.docs.map((d) => ({ id: d.id, ...d.data() }));
  };

  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir);
    owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
    switcher = await enterWithDevice(server, fixture, fixture.users.switcher_driver);
    driver = await enterWithDevice(server, fixture, fixture.users.driver);
    ({ yardId } = await owner.call('createYard', { name: 'Main Yard', address: '1 Road' }));
    ({ positionId: spotId } = await owner.call('createYardPosition', {
      yardId,
      name: 'G-1',
      type: 'parking',
      layoutX: 0,
      layoutY: 0,
      layoutWidth: 10,
      layoutHeight: 10,
      layoutRotation: 0,
    }));
  });
  after(async () => {
    for (const c of [owner, switcher, driver]) await c?.close();
    await server?.stop();
    fixture?.cleanup();
  });

  test('a check-in and a check-out as the Gate tab sends them, and the visit every role reads', async () => {
    const form = {
      unitNumber: 'TR-801',
      yardId,
      carrierName: 'Blue Line',
      truckDriverName: 'Sam Ortiz',
      tractorPlate: 'KX-552',
      sealNumber: 'S-100',
      reference: 'BOL-7',
      inspection: 'ok',
      inspectionNote: '',
      loadStatus: 'empty',
      positionId: spotId,
    };
    const unknown = await rejection(switcher.call('checkInTrailer', form));
    assert.equal(unknown.code, 'functions/not-found');
    assert.equal(
      unknown.message,
      'Trailer number: no trailer numbered TR-801 has left a yard. Check the number, or add it as a new trailer. [404]',
    );
    const { trailerId, visitId, newTrailer } = await switcher.call('checkInTrailer', {
      ...form,
      newTrailer: true,
    });
    assert.equal(newTrailer, true);

    let visit = (await read(driver, 'yardVisits')).find((v) => v.id === visitId);
    assert.equal(visit.trailerId, trailerId);
    assert.equal(visit.arrivalKind, 'gate');
    assert.equal(visit.sealNumber, 'S-100');
    assert.equal(visit.departedAt, null);
    assert.ok(visit.arrivedAt.toMillis() > 0);

    const again = await rejection(switcher.call('checkInTrailer', { ...form, positionId: undefined }));
    assert.equal(
      again.message,
      'Trailer number: TR-801 is already in Main Yard. Check it out before checking it in again. [400]',
    );
    const role = await rejection(driver.call('checkOutTrailer', { trailerId, carrierName: 'Red Road' }));
    assert.equal(role.code, 'functions/permission-denied');

    const out = {
      trailerId,
      carrierName: 'Red Road',
      truckDriverName: '',
      tractorPlate: '',
      sealNumber: 'S-200',
    };
    const seal = await rejection(switcher.call('checkOutTrailer', { ...out, sealMismatchConfirmed: false }));
    assert.equal(seal.code, 'functions/failed-precondition');
    assert.equal(
      seal.message,
      'Seal number: S-200 differs from the arrival seal S-100. Confirm the seal to check TR-801 out. [400]',
    );
    await switcher.call('checkOutTrailer', { ...out, sealMismatchConfirmed: true });

    visit = (await read(owner, 'yardVisits')).find((v) => v.id === visitId);
    assert.equal(visit.departureKind, 'gate');
    assert.equal(visit.departureSealNumber, 'S-200');
    assert.ok(visit.departedAt.toMillis() >= visit.arrivedAt.toMillis());
    const actions = (await read(owner, 'auditLogs'))
      .filter((l) => l.trailerId === trailerId)
      .map((l) => l.action);
    assert.deepEqual(actions.sort(), [
      'TRAILER_CHECKED_IN',
      'TRAILER_CHECKED_OUT',
      'TRAILER_CREATED',
      'TRAILER_SHIPPED_OUT',
    ]);
  });
});
