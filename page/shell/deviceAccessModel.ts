// What the device access screen shows for a given enrollment state: badge
// texts and colours, status texts, labels of the owner's actions and their
// confirmation texts. Plain functions, so the view only lays them out.
import type { DeviceDecision, EnrollmentProfile } from './enrollmentClient';
import { errorText } from './errorText';

export const signInFallback = 'Unable to sign in. Please try again.';
export const actionFallback = 'Unable to complete this request. Please try again.';
export const listFallback = 'Unable to load device requests. Please refresh.';
// The first load and "Open Trellik" have no fallback of their own; a native
// command failure carries no message, and an empty error line would hide it.
export const loadFallback = 'Unable to load this device’s status. Please refresh.';
export const openFallback = 'Unable to open Trellik on this device. Please try again.';
// A failure to reach the server is no answer about this device or account:
// it is said as such, and a load that met it is tried again by itself.
export const unreachableText = 'The Trellik server cannot be reached. Check the connection and try again.';
export const unreachableRetryingText =
  'The Trellik server cannot be reached. Check the connection; Trellik tries again by itself.';
// A failure to reach it while the server answers its health check is a busy
// or slow server, not a missing one: the authentication SDK reports its own
// time limit (30 s) as a failed request, and a loaded machine must not read
// as a machine without a server.
export const serverSlowText = 'The Trellik server did not answer in time. It may be busy; please try again.';
export const serverBusySigningIn = 'The server is busy signing others in. Please try again in a moment.';
export const serverSlowRetryingText =
  'The Trellik server did not answer in time. It may be busy; Trellik tries again by itself.';
export const reloadingText =
  'Trellik shows this device’s status as soon as the server answers. You stay signed in.';
export const statusUnknownText = 'This device’s status could not be loaded.';

// Sign-in failures a user can meet, in plain words. The authentication SDK
// words these as "Firebase: Error (auth/invalid-credential)."; only a
// failure not listed here keeps the SDK's own text.
const signInFailures: Record<string, string> = {
  'auth/invalid-credential': 'The e-mail address or password is not correct.',
  'auth/invalid-login-credentials': 'The e-mail address or password is not correct.',
  'auth/wrong-password': 'The e-mail address or password is not correct.',
  'auth/user-not-found': 'The e-mail address or password is not correct.',
  'auth/invalid-email': 'Enter a valid e-mail address.',
  'auth/too-many-requests': 'Too many sign-in attempts. Wait a few minutes, then try again.',
  'auth/network-request-failed': unreachableText,
  'auth/user-disabled': 'This account has been disabled. Ask your system owner for help.',
};

/**
 * The sign-in failure's text for the error line; `serverAnswered` when the
 * failure was one of reaching the server and the server answered when asked again.
 */
export function signInFailureText(failure: unknown, serverAnswered = false): string {
  if (serverAnswered) return serverSlowText;
  const { code, message }: { code?: unknown; message?: unknown } =
    failure !== null && typeof failure === 'object' ? failure : {};
  // The server refuses with the same code while its password checks are all
  // taken by others' sign-ins; that is no fault of this user's attempts.
  if (
    code === 'auth/too-many-requests' &&
    typeof message === 'string' &&
    message.includes(serverBusySigningIn)
  ) {
    return serverBusySigningIn;
  }
  if (typeof code === 'string' && Object.hasOwn(signInFailures, code)) return signInFailures[code];
  return errorText(failure, signInFallback);
}

/** Upper-cases the first letter of each blank-separated word. */
export function capitalizeWords(text: string): string {
  return text.replace(/(^|\s)(\S)/g, (_, space: string, letter: string) => space + letter.toUpperCase());
}

export interface Badge {
  text: string;
  color: string;
  background: string;
}

const neutral = { color: '#32475d', background: '#e4e9f0' };
const badgeColours: Record<string, { color: string; background: string }> = {
  pending: { color: '#744900', background: '#fff0c2' },
  approved: { color: '#125d36', background: '#d5f3e2' },
  revoked: { color: '#8b2026', background: '#ffe2e3' },
};

/** The status badge of a device; `null` means this machine has no record. */
export function statusBadge(status: string | null): Badge {
  if (status === null) return { text: capitalizeWords('Not enrolled'), ...neutral };
  const colours = Object.hasOwn(badgeColours, status) ? badgeColours[status] : neutral;
  return { text: capitalizeWords(status), ...colours };
}

const statusTexts: Record<string, string> = {
  pending:
    'Your request is waiting for the system owner. You cannot access company records until approval is complete.',
  approved:
    'This device is approved. It will not need another approval for ordinary app restarts or updates. User permissions still apply.',
  revoked:
    'This device’s access has been revoked. Contact the system owner. Sending the same request again will not restore access.',
};

export function statusText(status: string): string | null {
  return Object.hasOwn(statusTexts, status) ? statusTexts[status] : null;
}

export function platformLabel(platform: string): string {
  return platform === 'windows' ? 'Windows' : 'Android';
}

export function roleLabel(role: string): string {
  return role.replaceAll('_', ' ');
}

export function isSystemOwner(user: EnrollmentProfile | null): boolean {
  return user?.role === 'system_owner';
}

export interface EntryAction {
  label: string;
  danger: boolean;
  target: DeviceDecision;
}

export function entryAction(status: string): EntryAction {
  if (status === 'approved') return { label: 'Revoke access', danger: true, target: 'revoked' };
  if (status === 'revoked') return { label: 'Reapprove device', danger: false, target: 'approved' };
  return { label: 'Review approval', danger: false, target: 'approved' };
}

export function confirmationText(name: string, target: DeviceDecision): string {
  return target === 'approved'
    ? `Approve ${name}? Confirm its fingerprint matches the device you intend to authorize.`
    : `Revoke ${name}? This will block company access from this device.`;
}

export function confirmLabel(target: DeviceDecision): string {
  return target === 'approved' ? 'Confirm approval' : 'Confirm revocation';
}

export function decisionNotice(target: DeviceDecision): string {
  return `Device ${target}.`;
}
