// File storage through the real SDK: upload with content type and custom
// metadata, metadata, download, delete, a missing object as
// storage/object-not-found, and refusals by role, organization and name.
// An upload's body is kept in a temporary file while it arrives; one cut off
// or refused on the way leaves neither a record nor a file.
import assert from 'node:assert/strict';
import { readdirSync, readlinkSync } from 'node:fs';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';

import { deleteObject, getBytes, getMetadata, ref, uploadBytes } from 'firebase/storage';

import { BUCKET, client, enterWithDevice, rejection, seedFixture, startServer } from './harness.mjs';

const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);

describe('background images in file storage', () => {
  let fixture;
  let server;
  let owner;
  let switcher;
  let ownerB;
  let yardId;
  const path = (layerFile, org = fixture.orgA, yard = yardId) =>
    `organizations/${org}/yards/${yard}/background/${layerFile}`;

  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir);
    owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
    switcher = await enterWithDevice(server, fixture, fixture.users.switcher_driver);
    ownerB = await enterWithDevice(server, fixture, fixture.users.ownerB);
    ({ yardId } = await owner.call('createYard', { name: 'Main', address: '1 Road' }));
  });
  after(async () => {
    for (const c of [owner, switcher, ownerB]) await c?.close();
    await server?.stop();
    fixture?.cleanup();
  });

  test('the owner uploads, everyone offered the layer reads, the owner deletes', async () => {
    const objectRef = ref(owner.storage, path('yard-background-blueprint'));
    const uploaded = await uploadBytes(objectRef, png, {
      contentType: 'image/png',
      customMetadata: { yardBackgroundLayer: 'blueprint' },
    });
    assert.equal(uploaded.metadata.fullPath, path('yard-background-blueprint'));
    assert.equal(uploaded.metadata.size, png.length);

    const readRef = ref(switcher.storage, path('yard-background-blueprint'));
    const meta = await getMetadata(readRef);
    assert.equal(meta.contentType, 'image/png');
    assert.deepEqual(meta.customMetadata, { yardBackgroundLayer: 'blueprint' });
    assert.equal(meta.name, 'yard-background-blueprint');
    assert.deepEqual(new Uint8Array(await getBytes(readRef)), png);

    await deleteObject(objectRef);
    const gone = await rejection(getBytes(readRef));
    assert.equal(gone.code, 'storage/object-not-found');
    const goneAgain = await rejection(deleteObject(objectRef));
    assert.equal(goneAgain.code, 'storage/object-not-found');
  });

  test('reads and writes outside the role, the organization or the naming are refused', async () => {
    await uploadBytes(ref(owner.storage, path('yard-background')), png, { contentType: 'image/png' });
    const cases = [
      ['aerial layer for a switcher driver', () => getBytes(ref(switcher.storage, path('yard-background')))],
      [
        'upload by a switcher driver',
        () =>
          uploadBytes(ref(switcher.storage, path('yard-background-clean')), png, {
            contentType: 'image/png',
          }),
      ],
      ['delete by a switcher driver', () => deleteObject(ref(switcher.storage, path('yard-background')))],
      ['another organization reading', () => getBytes(ref(ownerB.storage, path('yard-background')))],
      [
        'another organization writing under A',
        () => uploadBytes(ref(ownerB.storage, path('yard-background')), png, { contentType: 'image/png' }),
      ],
      [
        'a yard of another organization under the own prefix',
        () =>
          uploadBytes(ref(ownerB.storage, path('yard-background', fixture.orgB)), png, {
            contentType: 'image/png',
          }),
      ],
      [
        'a file name outside the layers',
        () => uploadBytes(ref(owner.storage, path('other.png')), png, { contentType: 'image/png' }),
      ],
      [
        'a traversal',
        () =>
          getBytes(
            ref(
              owner.storage,
              `organizations/${fixture.orgA}/yards/${yardId}/background/../../x/background/yard-background`,
            ),
          ),
      ],
      [
        'an empty segment',
        () => getBytes(ref(owner.storage, `organizations/${fixture.orgA}/yards//background/yard-background`)),
      ],
    ];
    for (const [label, start] of cases) {
      const e = await rejection(start());
      assert.equal(e.code, 'storage/unauthorized', label);
    }
    // The stored image is untouched by the refused writes.
    assert.deepEqual(new Uint8Array(await getBytes(ref(owner.storage, path('yard-background')))), png);
  });

  test('only images below 10 MiB are stored', async () => {
    const text = await rejection(
      uploadBytes(ref(owner.storage, path('yard-background-clean')), new Uint8Array([1]), {
        contentType: 'text/plain',
      }),
    );
    assert.equal(text.code, 'storage/unknown');
    assert.equal(text.status, 400);
    // Only the image types the map draws, and only when the bytes agree.
    const svg = new TextEncoder().encode(
      '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>',
    );
    for (const [label, bytes, contentType] of [
      ['an SVG image', svg, 'image/svg+xml'],
      ['an SVG declared as PNG', svg, 'image/png'],
    ]) {
      assert.equal(
        (
          await rejection(
            uploadBytes(ref(owner.storage, path('yard-background-clean')), bytes, { contentType }),
          )
        ).status,
        400,
        label,
      );
    }
    const big = await rejection(
      uploadBytes(ref(owner.storage, path('yard-background-clean')), new Uint8Array(10 * 1024 * 1024), {
        contentType: 'image/png',
      }),
    );
    assert.equal(big.status, 413);
    const justBelow = new Uint8Array(10 * 1024 * 1024 - 1);
    justBelow.set([0xff, 0xd8, 0xff]); // a JPEG's first bytes
    await uploadBytes(ref(owner.storage, path('yard-background-clean')), justBelow, {
      contentType: 'image/jpeg',
    });
    assert.equal(
      (await getMetadata(ref(owner.storage, path('yard-background-clean')))).size,
      justBelow.length,
    );
  });

  test('an upload cut off in its body, or refused after it, leaves no record and no file', async () => {
    const name = path('yard-background-blueprint'); // deleted by the first test
    const token = await owner.auth.currentUser.getIdToken();
    const pid = server.child.pid;
    // Files the server holds open that no longer have a name: an upload's spool.
    const spools = () =>
      readdirSync(`/proc/${pid}/fd`)
        .map((fd) => {
          try {
            return readlinkSync(`/proc/${pid}/fd/${fd}`);
          } catch {
            return '';
          }
        })
        .filter((link) => link.startsWith(fixture.dataDir) && link.endsWith(' (deleted)'));
    const waitFor = async (check, what) => {
      for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 50));
      assert.ok(check(), what);
    };
    const filesBefore = readdirSync(fixture.dataDir).sort();
    const body = (bytes, type = 'image/png') =>
      Buffer.concat([
        Buffer.from(
          `--b\r\nContent-Type: application/json; charset=utf-8\r\n\r\n${JSON.stringify({ name, contentType: type })}\r\n` +
            `--b\r\nContent-Type: ${type}\r\n\r\n`,
        ),
        bytes,
        Buffer.from('\r\n--b--'),
      ]);
    const head = (length) =>
      `POST /v0/b/${BUCKET}/o?name=${encodeURIComponent(name)} HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
      `Authorization: Firebase ${token}\r\nX-Goog-Upload-Protocol: multipart\r\n` +
      `Content-Type: multipart/related; boundary=b\r\nContent-Length: ${length}\r\n\r\n`;

    const png = Buffer.alloc(4 * 1024 * 1024, 7);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png);
    const whole = body(png);
    const socket = connect({ host: '127.0.0.1', port: server.port });
    socket.on('error', () => {});
    await new Promise((r) => socket.on('connect', r));
    socket.write(head(whole.length));
    socket.write(whole.subarray(0, whole.length / 2));
    await waitFor(() => spools().length === 1, 'the body arriving is kept in a file with no name');
    socket.destroy();
    await waitFor(() => spools().length === 0, "the cut-off upload's file is gone");

    // A whole body whose bytes are not the image they claim to be.
    const refused = await fetch(`${server.url}/v0/b/${BUCKET}/o?name=${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: {
        authorization: `Firebase ${token}`,
        'x-goog-upload-protocol': 'multipart',
        'content-type': 'multipart/related; boundary=b',
      },
      body: body(Buffer.alloc(1024 * 1024, 1)),
    });
    assert.equal(refused.status, 400);
    await waitFor(() => spools().length === 0, "the refused upload's file is gone");

    assert.equal((await rejection(getMetadata(ref(owner.storage, name)))).code, 'storage/object-not-found');
    assert.deepEqual(readdirSync(fixture.dataDir).sort(), filesBefore, 'no file is left in the data folder');
  });
});
