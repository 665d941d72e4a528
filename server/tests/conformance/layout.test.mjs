// The yard layout callables through the real SDK, with the request fields the
// layout editor sends (fractions and negative coordinates included) and the
// records the layout loader reads back; refusals keep their message text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { collection, doc, getDoc, getDocs, query, where } from 'firebase/firestore/lite';

import { enterWithDevice, rejection, seedFixture, startServer } from './harness.mjs';

describe('yard layout callables', () => {
  let fixture;
  let server;
  let owner;
  let admin;
  let yardId;

  const positions = async () => {
    const snap = await getDocs(
      query(collection(owner.db, 'yardPositions'), where('organizationId', '==', fixture.orgA)),
    );
    return snap.docs.map((d) => ({ id: d.id, ...d.data() })).filter((p) => p.yardId === yardId);
  };
  const actions = async () => {
    const snap = await getDocs(
      query(collection(owner.db, 'auditLogs'), where('organizationId', '==', fixture.orgA)),
    );
    return snap.docs.map((d) => d.data().action);
  };

  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir);
    owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
    admin = await enterWithDevice(server, fixture, fixture.users.admin);
    ({ yardId } = await owner.call('createYard', { name: 'Main Yard', address: '1 Road' }));
  });
  after(async () => {
    for (const c of [owner, admin]) await c?.close();
    await server?.stop();
    fixture?.cleanup();
  });

  test('create a row of spaces and a dock, save geometry, rename, retype, group, remove, delete', async () => {
    const rowId = 'parking-row-AbCdEfGhIjKlMnOpQrSt';
    for (let i = 0; i < 3; i += 1) {
      await owner.call('createYardPosition', {
        yardId,
        name: `P-00${i + 1}`,
        type: 'parking',
        layoutX: Math.round(100 - 60 * i),
        layoutY: 100,
        layoutWidth: 180,
        layoutHeight: 60,
        layoutRotation: 90,
        rowId,
        rowName: 'P-001-003',
        rowOrder: i,
      });
    }
    await owner.call('createYardPosition', {
      yardId,
      name: 'Dock 1',
      type: 'dock',
      layoutX: 40,
      layoutY: 40,
      layoutWidth: 260,
      layoutHeight: 170,
      layoutRotation: 0,
    });
    let list = await positions();
    assert.equal(list.length, 4);
    const spot = list.find((p) => p.name === 'P-003');
    assert.deepEqual([spot.layoutX, spot.rowId, spot.rowOrder, spot.layoutRotation], [-20, rowId, 2, 90]);

    await owner.call('saveYardLayout', {
      positions: list.map((p) => ({
        positionId: p.id,
        layoutX: p.name === 'P-001' ? 12.5 : p.layoutX,
        layoutY: p.layoutY,
        layoutWidth: p.layoutWidth,
        layoutHeight: p.layoutHeight,
        layoutRotation: p.name === 'P-001' ? -359 : p.layoutRotation,
      })),
    });
    list = await positions();
    const first = list.find((p) => p.name === 'P-001');
    assert.deepEqual([first.layoutX, first.layoutRotation], [12.5, -359]);

    const dock = list.find((p) => p.name === 'Dock 1');
    await owner.call('renameYardPosition', { positionId: dock.id, newName: 'Dock 9' });
    await owner.call('changeYardPositionType', { positionId: dock.id, newType: 'parking' });
    const renamed = (await positions()).find((p) => p.id === dock.id);
    assert.deepEqual([renamed.name, renamed.type], ['Dock 9', 'parking']);

    const grouped = await owner.call('groupYardPositionsIntoRow', {
      positionIds: [dock.id, first.id],
      rowName: 'North',
    });
    assert.equal(grouped.rowName, 'North');
    await owner.call('removeYardPositionFromRow', { positionId: dock.id });
    assert.equal((await positions()).find((p) => p.id === dock.id).rowId, undefined);
    await owner.call('deleteYardPosition', { positionId: dock.id });
    assert.equal((await positions()).length, 3);

    const logged = await actions();
    for (const action of [
      'YARD_POSITION_CREATED',
      'YARD_LAYOUT_SAVED',
      'YARD_POSITION_RENAMED',
      'YARD_POSITION_TYPE_CHANGED',
      'YARD_POSITION_ROW_GROUPED',
      'YARD_POSITION_ROW_REMOVED',
      'YARD_POSITION_DELETED',
    ]) {
      assert.ok(logged.includes(action), action);
    }
  });

  test('the built-in layout installs with its preset mark; refusals carry their message', async () => {
    const result = await owner.call('saveYardLayout', { preset: 'larkfield-2025-v1', yardId });
    assert.equal(result.mapPreset, 'larkfield-2025-v1');
    const list = await positions();
    assert.equal(list.filter((p) => p.type === 'dock').length, 3);
    assert.equal(list.filter((p) => p.type === 'parking').length, 47);
    const yard = (await getDoc(doc(owner.db, 'yards', yardId))).data();
    assert.equal(yard.mapPreset, 'larkfield-2025-v1');

    const role = await rejection(admin.call('saveYardLayout', { preset: 'larkfield-2025-v1', yardId }));
    assert.equal(role.code, 'functions/permission-denied');
    assert.equal(role.message, 'Only the System Owner can save yard layouts. [403]');
    const duplicate = await rejection(
      owner.call('renameYardPosition', { positionId: list[0].id, newName: 'dock 1' }),
    );
    assert.equal(duplicate.code, 'functions/already-exists');
    assert.equal(duplicate.message, 'A position named dock 1 already exists in this yard. [409]');
    const enormous = await rejection(
      owner.call('saveYardLayout', {
        positions: [
          {
            positionId: list[0].id,
            layoutX: 1e9,
            layoutY: 0,
            layoutWidth: 10,
            layoutHeight: 10,
            layoutRotation: 0,
          },
        ],
      }),
    );
    assert.equal(enormous.code, 'functions/invalid-argument');
    assert.equal(
      enormous.message,
      'Position 1 of the layout: Layout X must be a number between -100000 and 100000. [400]',
    );
  });
});
