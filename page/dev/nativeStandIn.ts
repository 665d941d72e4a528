// For the page in Vite's dev server only (a dev-server plugin in
// vite.config.ts adds this script; the built bundle never has it): the
// installed-app flag and the desktop program's two native commands. The
// device key is a P-256 key kept in this browser's local storage, so a reload
// is the same enrolled machine; clearing the site's data makes a new one.

const keyItem = 'trellik-dev-device-key';
const algorithm = { name: 'ECDSA', namedCurve: 'P-256' } as const;
const challengePrefix = '["trellik-device-v1",';

async function loadOrCreateKey(): Promise<CryptoKeyPair> {
  const stored = localStorage.getItem(keyItem);
  if (stored) {
    const { privateJwk, publicJwk } = JSON.parse(stored) as { privateJwk: JsonWebKey; publicJwk: JsonWebKey };
    return {
      privateKey: await crypto.subtle.importKey('jwk', privateJwk, algorithm, false, ['sign']),
      publicKey: await crypto.subtle.importKey('jwk', publicJwk, algorithm, true, ['verify']),
    };
  }
  const pair = await crypto.subtle.generateKey(algorithm, true, ['sign', 'verify']);
  const [privateJwk, publicJwk] = await Promise.all([
    crypto.subtle.exportKey('jwk', pair.privateKey),
    crypto.subtle.exportKey('jwk', pair.publicKey),
  ]);
  localStorage.setItem(keyItem, JSON.stringify({ privateJwk, publicJwk }));
  return pair;
}

let key: Promise<CryptoKeyPair> | null = null;
const deviceKey = () => (key ??= loadOrCreateKey());

const base64 = (bytes: ArrayBuffer) => btoa(String.fromCharCode(...new Uint8Array(bytes)));

/** SubjectPublicKeyInfo as PEM, 64 characters a line, as the program answers it. */
async function publicKeyPem(): Promise<string> {
  const spki = base64(await crypto.subtle.exportKey('spki', (await deviceKey()).publicKey));
  return `-----BEGIN PUBLIC KEY-----\n${spki.match(/.{1,64}/g)!.join('\n')}\n-----END PUBLIC KEY-----\n`;
}

/** ECDSA P-256 over SHA-256, r‖s in Base64url, after the program's own checks of the challenge. */
async function signChallenge(message: unknown): Promise<string> {
  if (typeof message !== 'string') throw 'Missing argument message for sign_enrollment_challenge';
  const bytes = new TextEncoder().encode(message);
  if (bytes.length > 4096 || !message.startsWith(challengePrefix)) throw 'Invalid enrollment challenge';
  const signature = await crypto.subtle.sign(
    { name: 'ECDSA', hash: 'SHA-256' },
    (await deviceKey()).privateKey,
    bytes,
  );
  return base64(signature).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

Object.defineProperty(window, '__TRELLIK_INSTALLED_APP__', { value: true, writable: false });
Object.defineProperty(window, '__TRELLIK__', {
  value: Object.freeze({
    async invoke(command: string, args?: Record<string, unknown>): Promise<string> {
      // Failures are bare error texts, as the program's bridge gives them.
      try {
        if (command === 'enrollment_public_key') return await publicKeyPem();
        if (command === 'sign_enrollment_challenge') return await signChallenge(args?.message);
      } catch (failure) {
        throw typeof failure === 'string' ? failure : String(failure);
      }
      throw `Command ${command} not found`;
    },
  }),
});
