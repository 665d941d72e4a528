// The activity records newest first, a page at a time, through the real SDK
// exactly as the page asks for them: query(where organizationId,
// orderBy('occurredAt','desc'), limit, startAfter(time, id)). Paging the
// whole log lists every record once, in the order of the whole read sorted
// by time; a cursor naming another organization's record tells nothing of it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  collection,
  documentId,
  getDocs,
  limit,
  orderBy,
  query,
  startAfter,
  Timestamp,
  where,
} from 'firebase/firestore/lite';
import { enterWithDevice, seedFixture, startServer } from './harness.mjs';

let fixture;
let server;
let owner;
let ownerB;

before(async () => {
  fixture = seedFixture();
  server = await startServer(fixture.dataDir);
  owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
  ownerB = await enterWithDevice(server, fixture, fixture.users.ownerB);
  for (let i = 0; i < 12; i += 1) await owner.call('createCustomer', { name: `Customer ${i}` });
  await ownerB.call('createCustomer', { name: 'Other company' });
});

after(async () => {
  await owner?.close();
  await ownerB?.close();
  await server?.stop();
  fixture?.cleanup();
});

function page(c, org, size, last) {
  const constraints = [
    where('organizationId', '==', org),
    orderBy('occurredAt', 'desc'),
    orderBy(documentId(), 'desc'),
    limit(size),
  ];
  if (last) {
    const at = last.data().occurredAt;
    constraints.push(startAfter(at instanceof Timestamp ? at : null, last.id));
  }
  return getDocs(query(collection(c.db, 'auditLogs'), ...constraints));
}

test('pages of any size list the whole log once, newest first', async () => {
  const whole = await getDocs(
    query(collection(owner.db, 'auditLogs'), where('organizationId', '==', fixture.orgA)),
  );
  const newest = whole.docs
    .map((document) => ({ id: document.id, at: document.data().occurredAt }))
    .sort(
      (a, b) => b.at.seconds - a.at.seconds || b.at.nanoseconds - a.at.nanoseconds || (a.id < b.id ? 1 : -1),
    )
    .map((record) => record.id);
  assert.ok(newest.length >= 12);
  for (const size of [1, 5, 50]) {
    const ids = [];
    let last = null;
    for (;;) {
      const snapshot = await page(owner, fixture.orgA, size, last);
      ids.push(...snapshot.docs.map((document) => document.id));
      if (snapshot.size < size) break;
      last = snapshot.docs[snapshot.size - 1];
    }
    assert.deepEqual(ids, newest, `pages of ${size}`);
  }
});

test("a cursor naming another organization's record answers as one with a made-up name does", async () => {
  const theirs = (await page(ownerB, fixture.orgB, 1, null)).docs[0];
  const madeUp = { id: 'x'.repeat(theirs.id.length), data: () => theirs.data() };
  const ids = async (last) => (await page(owner, fixture.orgA, 50, last)).docs.map((document) => document.id);
  const after = await ids(theirs);
  assert.deepEqual(after, await ids(madeUp));
  // The page is the caller's own records older than that place.
  const at = theirs.data().occurredAt;
  const own = (await page(owner, fixture.orgA, 50, null)).docs.filter((d) => d.data().occurredAt < at);
  assert.deepEqual(
    after,
    own.map((document) => document.id),
  );
});
