// Typed access to the desktop program's command bridge. The program injects
// `window.__TRELLIK__.invoke(command, args, options)` into the pages it
// serves; a call settles with the command's success text, or rejects with
// its error text as a bare string (not an Error). Callers rely on that: a
// bare-string rejection carries no `message`, so screens show their own
// fallback text for it.

export interface TrellikBridge {
  invoke(command: string, args?: Record<string, unknown>, options?: Record<string, unknown>): Promise<string>;
}

declare global {
  interface Window {
    __TRELLIK__?: TrellikBridge;
  }
}

/** The two commands the desktop program offers. */
export interface NativeCommands {
  /** The device public key as PEM text (178 bytes). */
  enrollmentPublicKey(): Promise<string>;
  /** The 86-character Base64url signature of a challenge message. */
  signEnrollmentChallenge(message: string): Promise<string>;
}

export const bridgeMissingText = 'The Trellik app did not provide its device bridge.';

async function invoke(command: string, args: Record<string, unknown>): Promise<string> {
  const bridge = typeof window === 'undefined' ? undefined : window.__TRELLIK__;
  if (!bridge || typeof bridge.invoke !== 'function') throw bridgeMissingText;
  const result: unknown = await bridge.invoke(command, args);
  // Anything but text here means the bridge broke its contract; treat it
  // like a command failure rather than passing junk on to the backend.
  if (typeof result !== 'string') throw `Unexpected answer from ${command}`;
  return result;
}

export const nativeCommands: NativeCommands = {
  enrollmentPublicKey: () => invoke('enrollment_public_key', {}),
  signEnrollmentChallenge: (message) => invoke('sign_enrollment_challenge', { message }),
};
