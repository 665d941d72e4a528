/// <reference types="node" />
import { createHash, generateKeyPairSync } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { computeDeviceId, keyFingerprint } from './deviceIdentity';

// A real device public key: P-256, SPKI, PEM with 64-character lines.
const pem = generateKeyPairSync('ec', { namedCurve: 'P-256' })
  .publicKey.export({ type: 'spki', format: 'pem' })
  .toString();

function expectedId(organizationId: string, text: string): string {
  return createHash('sha256')
    .update(Buffer.from(`${organizationId}\n${text}`, 'utf8'))
    .digest('hex');
}

describe('computeDeviceId', () => {
  it.each([
    ['plain organization id', 'org-quillmoor', pem],
    ['non-ASCII organization id hashed as UTF-8', 'Örgé 東京', pem],
    ['empty organization id', '', pem],
    ['key text with a CR is hashed as is, not normalised', 'org1', pem.replace('\n', '\r\n')],
  ])('%s', async (_, organizationId, text) => {
    expect(await computeDeviceId(organizationId, text)).toBe(expectedId(organizationId, text));
  });

  it('differs between organizations and between keys', async () => {
    const other = generateKeyPairSync('ec', { namedCurve: 'P-256' })
      .publicKey.export({ type: 'spki', format: 'pem' })
      .toString();
    const ids = new Set([
      await computeDeviceId('org-a', pem),
      await computeDeviceId('org-b', pem),
      await computeDeviceId('org-a', other),
    ]);
    expect(ids.size).toBe(3);
  });
});

describe('keyFingerprint', () => {
  it('is the id in upper case, sixteen groups of four joined by single blanks', () => {
    const id = expectedId('org1', pem);
    const fingerprint = keyFingerprint(id);
    expect(fingerprint).toMatch(/^[0-9A-F]{4}( [0-9A-F]{4}){15}$/);
    expect(fingerprint.replaceAll(' ', '')).toBe(id.toUpperCase());
  });

  it.each([
    ['abcdef', 'ABCD EF'],
    ['', ''],
  ])('groups a short id %j from the start', (id, expected) => {
    expect(keyFingerprint(id)).toBe(expected);
  });
});
