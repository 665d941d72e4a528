// The texts of the device key, built exactly as the desktop program builds
// them, so the server keys and verifies a tablet the same way:
// - the public half as 178 bytes of PEM: the 91-byte SubjectPublicKeyInfo of
//   a P-256 key in standard Base64, lines of 64 and 60 characters, LF only;
// - challenge messages: at most 4,096 UTF-8 bytes beginning with the bytes
//   `["trellik-device-v1",`; nothing after the prefix is read, and the whole
//   message is signed as received;
// - signatures: raw r‖s (64 bytes) in Base64url without padding, 86 characters.
// Errors are the desktop program's texts, word for word.

export const invalidChallengeText = 'Invalid enrollment challenge';
export const unexpectedPublicKeyFormatText = 'Unexpected public key format';
export const invalidSignatureLengthText = 'Invalid signature length';

export const challengePrefix = '["trellik-device-v1",';
export const maxChallengeBytes = 4096;

/** The fixed start of a P-256 SubjectPublicKeyInfo, up to the point's 04 byte. */
const p256SpkiPrefix = Uint8Array.from([
  0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
  0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04,
]);
const p256SpkiBytes = p256SpkiPrefix.length + 64;

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function base64url(bytes: Uint8Array): string {
  return base64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/**
 * The PEM text of a P-256 public key given as its DER SubjectPublicKeyInfo
 * (what WebCrypto exports as "spki"), or the format error for anything else.
 */
export function publicKeyPem(spki: Uint8Array): { ok: true; text: string } | { ok: false; text: string } {
  const isP256 = spki.length === p256SpkiBytes && p256SpkiPrefix.every((byte, i) => spki[i] === byte);
  if (!isP256) return { ok: false, text: unexpectedPublicKeyFormatText };
  const encoded = base64(spki);
  const lines = encoded.match(/.{1,64}/g) ?? [];
  return { ok: true, text: `-----BEGIN PUBLIC KEY-----\n${lines.join('\n')}\n-----END PUBLIC KEY-----\n` };
}

const prefixBytes = new TextEncoder().encode(challengePrefix);

/** The bytes to sign, or nothing when the message is not a challenge the key may sign. */
export function challengeBytes(message: string): Uint8Array<ArrayBuffer> | undefined {
  const bytes = new TextEncoder().encode(message);
  if (bytes.length > maxChallengeBytes || bytes.length < prefixBytes.length) return undefined;
  for (let i = 0; i < prefixBytes.length; i += 1) if (bytes[i] !== prefixBytes[i]) return undefined;
  return bytes;
}

/** The signature text of a raw r‖s signature, or the length error. */
export function signatureText(raw: Uint8Array): { ok: true; text: string } | { ok: false; text: string } {
  if (raw.length !== 64) return { ok: false, text: invalidSignatureLengthText };
  return { ok: true, text: base64url(raw) };
}

/** How the desktop program names a value that should have been a string. */
function describeValue(value: unknown): string {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return `boolean \`${value}\``;
  if (typeof value === 'number')
    return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  if (Array.isArray(value)) return 'sequence';
  if (typeof value === 'object') return 'map';
  return 'value';
}

/** The argument error of a call whose `key` is missing or not a string; undefined when it is a string. */
export function stringArgumentProblem(command: string, args: unknown, key: string): string | undefined {
  const prefix = `invalid args \`${key}\` for command \`${command}\`: `;
  if (typeof args !== 'object' || args === null || Array.isArray(args)) {
    return `${prefix}invalid type: ${describeValue(args ?? null)}, expected an argument object`;
  }
  if (
    !Object.prototype.hasOwnProperty.call(args, key) ||
    (args as Record<string, unknown>)[key] === undefined
  ) {
    return `${prefix}command ${command} missing required key ${key}`;
  }
  const value = (args as Record<string, unknown>)[key];
  if (typeof value !== 'string') return `${prefix}invalid type: ${describeValue(value)}, expected a string`;
  return undefined;
}
