// The page's side of device enrollment: reads the signed-in user's
// enrollment profile and this machine's enrollment, requests approval for
// this machine, lets the system owner list and decide enrollments, and opens
// device sessions by having the desktop program sign a backend challenge.
//
// Kept free of the SDK and the DOM: every outside call comes in through
// `EnrollmentDeps`, so the order of calls can be checked without a browser.
//
// Invariants:
// - Errors pass through unchanged: callable errors keep their message, and a
//   native command failure stays the bare string the bridge rejected with.
// - The device public key is read from the program at most once per page
//   life once a read has succeeded; a failed read is not remembered.
// - Nothing is retried; `enter` stops at the first failing step and undoes
//   nothing (a custom-token sign-in already made stays).
// - Sign-out wins: an `enter` (also the one inside `list`) that a sign-out
//   overtakes does not sign in with its custom token, and when the sign-out
//   came while that sign-in was on its way, signs out again.
// - The texts of a device record that the screen shows (`deviceId`, `name`,
//   `platform`, `status`, `requestedBy`) are always text: a value of another
//   type is written out as it came, never handed to the view as it is.
import { computeDeviceId, keyFingerprint } from './deviceIdentity';
import type { NativeCommands } from './nativeBridge';

export interface EnrollmentProfile {
  organizationId: string;
  /** Role value as stored, e.g. "system_owner"; compared exactly on the access screen. */
  role: string;
  /** The user's display name; may be empty. */
  name: string;
  /** Signed in with a one-time password: a new password comes before anything else. */
  passwordChangeRequired?: boolean;
  [field: string]: unknown;
}

export type DeviceDecision = 'approved' | 'revoked';
export type DevicePlatform = 'windows' | 'android';

export interface DeviceRecord {
  /** Same as `deviceId`. */
  id: string;
  deviceId: string;
  /** `deviceId` in upper case, in groups of four. */
  fingerprint: string;
  name: string;
  platform: string;
  /** "pending", "approved", "revoked" or whatever else the backend says. */
  status: string;
  requestedBy?: string;
  [field: string]: unknown;
}

export interface EnrollmentState {
  user: EnrollmentProfile | null;
  device: DeviceRecord | null;
}

export interface EnrollmentDeps {
  /** Completes once sign-in state has been switched to memory only. */
  persistenceReady: Promise<unknown>;
  /** Completes once the initial sign-in state is settled. */
  authStateReady(): Promise<void>;
  isSignedIn(): boolean;
  signInWithPassword(email: string, password: string): Promise<unknown>;
  signInWithToken(token: string): Promise<unknown>;
  signOut(): Promise<unknown>;
  /** Calls a callable and yields the `data` of its result. */
  call(name: string, data: Record<string, unknown>): Promise<unknown>;
  isInstalledApp(): boolean;
  native: NativeCommands;
  /** Whether the backend gives any answer at all, within a few seconds. */
  serverAnswers(): Promise<boolean>;
}

export interface EnrollmentClient {
  load(): Promise<EnrollmentState>;
  signIn(email: string, password: string): Promise<EnrollmentState>;
  signOut(): Promise<EnrollmentState>;
  request(name: string, platform: DevicePlatform): Promise<EnrollmentState>;
  list(): Promise<DeviceRecord[]>;
  decide(deviceId: string, status: DeviceDecision): Promise<EnrollmentState>;
  enter(): Promise<void>;
  verifyAccess(): Promise<true>;
  /**
   * Sets the signed-in user's own password (`current` empty after a sign-in
   * with a one-time password) and signs in again with the backend's token,
   * so that this sign-in goes on while every other one ends.
   */
  changePassword(current: string, next: string): Promise<EnrollmentState>;
  /** Whether the backend answers: told apart from a request that failed on the way. */
  serverAnswers(): Promise<boolean>;
}

export const approvalRequiredText = 'System-owner device approval is required.';
export const installedAppRequiredText =
  'Use the installed Windows or Android Trellik app to request device permission.';
export const signedOutMeanwhileText = 'Signed out before the device session was opened.';

/** A stored value as the screen shows it: text as it is, anything else written out. */
export function shownText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint')
    return String(value);
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return String(value);
  }
}

/** Adds `id` and `fingerprint` to a record from the backend; an absent record stays absent. */
export function toDeviceRecord(raw: unknown): DeviceRecord | null {
  if (raw === null || raw === undefined || typeof raw !== 'object') return null;
  const fields = raw as Record<string, unknown>;
  const deviceId = typeof fields.deviceId === 'string' ? fields.deviceId : '';
  const record: DeviceRecord = {
    ...fields,
    deviceId,
    name: shownText(fields.name),
    platform: shownText(fields.platform),
    status: shownText(fields.status),
    id: deviceId,
    fingerprint: keyFingerprint(deviceId),
  };
  if ('requestedBy' in fields) record.requestedBy = shownText(fields.requestedBy);
  return record;
}

function toProfile(raw: unknown): EnrollmentProfile {
  if (
    raw === null ||
    typeof raw !== 'object' ||
    typeof (raw as EnrollmentProfile).organizationId !== 'string'
  ) {
    throw new Error('The server sent an enrollment profile without an organization.');
  }
  return raw as EnrollmentProfile;
}

export function createEnrollmentClient(deps: EnrollmentDeps): EnrollmentClient {
  let publicKey: string | undefined;
  /** Sign-outs so far; an `enter` started before the latest one must not sign in. */
  let signOuts = 0;

  async function devicePublicKey(): Promise<string> {
    if (publicKey === undefined) publicKey = await deps.native.enrollmentPublicKey();
    return publicKey;
  }

  async function deviceIdFor(user: EnrollmentProfile): Promise<string> {
    return computeDeviceId(user.organizationId, await devicePublicKey());
  }

  async function load(): Promise<EnrollmentState> {
    await deps.persistenceReady;
    await deps.authStateReady();
    if (!deps.isSignedIn()) return { user: null, device: null };
    const user = toProfile(await deps.call('enrollmentSession', {}));
    // Until the new password is chosen, the backend answers nothing else.
    if (!deps.isInstalledApp() || user.passwordChangeRequired === true) return { user, device: null };
    const deviceId = await deviceIdFor(user);
    const device = toDeviceRecord(await deps.call('getDeviceEnrollment', { deviceId }));
    return { user, device };
  }

  async function enter(): Promise<void> {
    const signOutsAtStart = signOuts;
    const signedOutMeanwhile = () => signOuts !== signOutsAtStart;
    const { user, device } = await load();
    if (!user || device?.status !== 'approved') throw new Error(approvalRequiredText);
    const deviceId = await deviceIdFor(user);
    const { challenge, message } = (await deps.call('deviceSessionChallenge', { deviceId })) as {
      challenge: { id: string };
      message: string;
    };
    const signature = await deps.native.signEnrollmentChallenge(message);
    const { token } = (await deps.call('openDeviceSession', {
      deviceId,
      challengeId: challenge.id,
      signature,
    })) as { token: string };
    if (signedOutMeanwhile() || !deps.isSignedIn()) throw new Error(signedOutMeanwhileText);
    await deps.signInWithToken(token);
    if (signedOutMeanwhile()) {
      await deps.signOut();
      throw new Error(signedOutMeanwhileText);
    }
    await deps.call('deviceSessionStatus', {});
  }

  return {
    load,
    enter,

    async signIn(email, password) {
      await deps.persistenceReady;
      await deps.signInWithPassword(email, password);
      return load();
    },

    async signOut() {
      signOuts += 1;
      await deps.signOut();
      return load();
    },

    async request(name, platform) {
      if (!deps.isInstalledApp()) throw new Error(installedAppRequiredText);
      const key = await devicePublicKey();
      await deps.call('requestDeviceEnrollment', { name, platform, publicKey: key });
      return load();
    },

    async list() {
      const { device } = await load();
      if (device?.status !== 'approved') return [];
      await enter();
      const records = await deps.call('listDeviceEnrollments', {});
      if (!Array.isArray(records)) throw new Error('The server sent an unreadable device list.');
      return records.map(toDeviceRecord).filter((r): r is DeviceRecord => r !== null);
    },

    async decide(deviceId, status) {
      await deps.call('decideDeviceEnrollment', { deviceId, status });
      return load();
    },

    async verifyAccess() {
      await deps.call('deviceSessionStatus', {});
      return true;
    },

    async changePassword(current, next) {
      const request: Record<string, unknown> = { newPassword: next };
      if (current) request.currentPassword = current;
      const { token } = (await deps.call('changeMyPassword', request)) as { token: string };
      await deps.signInWithToken(token);
      return load();
    },

    serverAnswers: () => deps.serverAnswers(),
  };
}
