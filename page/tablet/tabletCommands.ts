// The two commands of the desktop program, for the page in a tablet's
// browser: `enrollment_public_key` and `sign_enrollment_challenge`, answered
// from the WebCrypto device key (deviceKeyStore.ts) with the desktop's texts
// (deviceKeyText.ts). As on the desktop, every failure rejects with a bare
// string, a challenge is checked before the key is touched (so an invalid
// one never makes a key), and nothing is cached between calls.
import type { DeviceKeyStore } from './deviceKeyStore';
import {
  challengeBytes,
  invalidChallengeText,
  publicKeyPem,
  signatureText,
  stringArgumentProblem,
} from './deviceKeyText';

export interface TabletCommands {
  invoke(command: string, args?: unknown): Promise<string>;
}

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error && failure.message) return `${failure.name}: ${failure.message}`;
  return String(failure);
}

export function tabletCommands(keys: DeviceKeyStore, subtle: SubtleCrypto): TabletCommands {
  async function enrollmentPublicKey(): Promise<string> {
    const pair = await keys.open();
    const spki = new Uint8Array(await subtle.exportKey('spki', pair.publicKey));
    const pem = publicKeyPem(spki);
    if (!pem.ok) throw pem.text;
    return pem.text;
  }

  async function signEnrollmentChallenge(args: unknown): Promise<string> {
    const problem = stringArgumentProblem('sign_enrollment_challenge', args, 'message');
    if (problem) throw problem;
    const bytes = challengeBytes((args as { message: string }).message);
    if (!bytes) throw invalidChallengeText;
    const pair = await keys.open();
    const raw = await subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, pair.privateKey, bytes);
    const signature = signatureText(new Uint8Array(raw));
    if (!signature.ok) throw signature.text;
    return signature.text;
  }

  return {
    async invoke(command, args = {}) {
      try {
        if (command === 'enrollment_public_key') return await enrollmentPublicKey();
        if (command === 'sign_enrollment_challenge') return await signEnrollmentChallenge(args);
      } catch (failure) {
        throw failureText(failure);
      }
      throw `command ${command} not found`;
    },
  };
}
