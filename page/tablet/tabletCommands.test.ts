// @vitest-environment node
// The tablet's two commands against the desktop program's own cases: the
// same PEM layout, the same refusals of bad challenges (before any key is
// made), and signatures that Node's crypto verifies as the server does.
import { createPublicKey, verify } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { webcrypto } from 'node:crypto';
import type { DeviceKeyStore } from './deviceKeyStore';
import { tabletCommands } from './tabletCommands';
import { challengePrefix, publicKeyPem } from './deviceKeyText';

const subtle = webcrypto.subtle as unknown as SubtleCrypto;

/** A key store in memory that counts how often the key was opened and made. */
function memoryKeyStore() {
  let pair: CryptoKeyPair | undefined;
  const counts = { opened: 0, made: 0 };
  const store: DeviceKeyStore = {
    async open() {
      counts.opened += 1;
      if (!pair) {
        counts.made += 1;
        pair = await subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign', 'verify']);
      }
      return pair;
    },
  };
  return { store, counts };
}

function verifies(pem: string, message: string, signature: string) {
  const key = createPublicKey(pem);
  return verify(
    'sha256',
    Buffer.from(message, 'utf8'),
    { key, dsaEncoding: 'ieee-p1363' },
    Buffer.from(signature, 'base64url'),
  );
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (failure) {
    return failure;
  }
  throw new Error('expected a rejection');
}

describe('enrollment_public_key', () => {
  it('is the 178-byte PEM that OpenSSL writes for the same key, the same on every call', async () => {
    const { store, counts } = memoryKeyStore();
    const commands = tabletCommands(store, subtle);
    const first = await commands.invoke('enrollment_public_key');
    const second = await commands.invoke('enrollment_public_key');
    expect(second).toBe(first);
    expect(counts.made).toBe(1);
    expect(first.length).toBe(178);
    const lines = first.split('\n');
    expect(lines.map((line) => line.length)).toEqual([26, 64, 60, 24, 0]);
    expect(first).not.toContain('\r');
    expect(lines[2].endsWith('==')).toBe(true);
    const pair = await store.open();
    const spki = Buffer.from(await subtle.exportKey('spki', pair.publicKey));
    expect(first).toBe(
      createPublicKey({ key: spki, format: 'der', type: 'spki' }).export({ type: 'spki', format: 'pem' }),
    );
  });

  it('refuses a public key that is not P-256', async () => {
    const p384 = await subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-384' }, false, ['sign']);
    const commands = tabletCommands({ open: async () => p384 }, subtle);
    expect(await rejection(commands.invoke('enrollment_public_key'))).toBe('Unexpected public key format');
    expect(publicKeyPem(new Uint8Array(91)).ok).toBe(false);
  });
});

describe('sign_enrollment_challenge', () => {
  const repeat = (text: string, times: number) => text.repeat(times);
  // The desktop program's cases; "é" is two bytes: 21 + 2 * 2037 + 1 = 4,096 bytes.
  it.each([
    ['empty', '', false],
    ['prefix without its comma', challengePrefix.slice(0, 20), false],
    ['exactly the prefix', challengePrefix, true],
    ['leading blank', ` ${challengePrefix}`, false],
    ['byte-order mark', `\uFEFF${challengePrefix}`, false],
    ['tag in other case', '["Trellik-Device-V1",', false],
    ['4,096 bytes', challengePrefix + 'x'.repeat(4096 - 21), true],
    ['4,097 bytes', challengePrefix + 'x'.repeat(4097 - 21), false],
    ['1 MiB', challengePrefix + 'x'.repeat(1 << 20), false],
    ['non-ASCII within 4,096 bytes', challengePrefix + repeat('é', 2037) + 'x', true],
    ['non-ASCII over 4,096 bytes', challengePrefix + repeat('é', 2038), false],
    ['NUL bytes after the prefix', `${challengePrefix}\0"x\0]`, true],
    ['typical challenge', `${challengePrefix}"nonce-123","device-abc",1767225600000]`, true],
  ])('%s', async (_name, message, valid) => {
    const { store, counts } = memoryKeyStore();
    const commands = tabletCommands(store, subtle);
    if (!valid) {
      expect(await rejection(commands.invoke('sign_enrollment_challenge', { message }))).toBe(
        'Invalid enrollment challenge',
      );
      expect(counts.opened).toBe(0);
      return;
    }
    const signature = await commands.invoke('sign_enrollment_challenge', { message });
    expect(signature).toMatch(/^[A-Za-z0-9_-]{86}$/);
    const pem = await commands.invoke('enrollment_public_key');
    expect(verifies(pem, message, signature)).toBe(true);
    expect(verifies(pem, `${message} `, signature)).toBe(false);
  });

  it.each([
    [
      {},
      'invalid args `message` for command `sign_enrollment_challenge`: command sign_enrollment_challenge missing required key message',
    ],
    [
      { message: 5 },
      'invalid args `message` for command `sign_enrollment_challenge`: invalid type: integer `5`, expected a string',
    ],
    [
      { message: null },
      'invalid args `message` for command `sign_enrollment_challenge`: invalid type: null, expected a string',
    ],
    [
      [challengePrefix],
      'invalid args `message` for command `sign_enrollment_challenge`: invalid type: sequence, expected an argument object',
    ],
  ])('refuses the arguments %j before touching the key', async (args, text) => {
    const { store, counts } = memoryKeyStore();
    expect(await rejection(tabletCommands(store, subtle).invoke('sign_enrollment_challenge', args))).toBe(
      text,
    );
    expect(counts.opened).toBe(0);
  });

  it('signs with the key that the public key shows, made by whichever command comes first', async () => {
    const { store, counts } = memoryKeyStore();
    const commands = tabletCommands(store, subtle);
    const signature = await commands.invoke('sign_enrollment_challenge', { message: challengePrefix });
    expect(counts.made).toBe(1);
    expect(verifies(await commands.invoke('enrollment_public_key'), challengePrefix, signature)).toBe(true);
    expect(counts.made).toBe(1);
  });
});

describe('failures', () => {
  it('answer as bare strings, as the desktop bridge does', async () => {
    const broken: DeviceKeyStore = {
      open: async () => Promise.reject(new DOMException('quota exceeded', 'QuotaExceededError')),
    };
    const commands = tabletCommands(broken, subtle);
    expect(await rejection(commands.invoke('enrollment_public_key'))).toBe(
      'QuotaExceededError: quota exceeded',
    );
    expect(await rejection(commands.invoke('Enrollment_Public_Key'))).toBe(
      'command Enrollment_Public_Key not found',
    );
  });
});
