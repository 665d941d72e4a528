// Tells a failure to reach the backend from the backend's answer. A failure
// to reach it (no network, the server stopped, a time-out, the server failing
// with a 5xx) says nothing about whether the session or device is still
// accepted, so screens keep what they show and try again; a real answer
// (permission denied, unauthenticated, a disabled account, anything the
// backend decided) is acted on as it stands.
//
// What the SDK pieces produce when the backend cannot be reached:
// - functions: "internal" with the message "internal [0]" (no answer), or
//   "deadline-exceeded" after its own time-out; a server failing with a 5xx
//   leaves its status at the end of the message ("… [503]");
// - authentication: auth/network-request-failed, auth/timeout;
// - documents (lite): "unavailable" or "deadline-exceeded", and "unknown"
//   with "Request failed with error: Failed to fetch" when fetch itself fails;
// - storage: storage/retry-limit-exceeded once its retries are spent;
// - fetch itself (our own clients): a TypeError such as "Failed to fetch"
//   (Chromium), "Load failed" (WebKit) or "NetworkError when attempting to
//   fetch resource." (Firefox).
// Anything not recognised counts as an answer: acting on it is what the
// screens did before, and the backend checks every request anyway.

const fetchFailureText = /failed to fetch|load failed|networkerror|network error|fetch failed/i;
const httpStatusSuffix = / \[(\d{1,3})\]$/;

const unreachableCodes: ReadonlySet<string> = new Set([
  'auth/network-request-failed',
  'auth/timeout',
  'functions/unavailable',
  'functions/deadline-exceeded',
  'unavailable',
  'deadline-exceeded',
  'firestore/unavailable',
  'firestore/deadline-exceeded',
  'storage/retry-limit-exceeded',
]);

/** True when `failure` means the backend could not be reached or failed, not that it refused. */
export function isConnectionFailure(failure: unknown): boolean {
  if (failure === null || typeof failure !== 'object') return false;
  const { code, message, name } = failure as { code?: unknown; message?: unknown; name?: unknown };
  const text = typeof message === 'string' ? message : '';
  if (typeof code !== 'string') return name === 'TypeError' && fetchFailureText.test(text);
  if (unreachableCodes.has(code)) return true;
  if (code.startsWith('functions/')) {
    const status = httpStatusSuffix.exec(text);
    if (status) return Number(status[1]) === 0 || Number(status[1]) >= 500;
    // The bare code name is what the SDK writes when no answer came at all.
    return text === code.slice('functions/'.length) && code === 'functions/internal';
  }
  if (code === 'unknown' || code === 'firestore/unknown') return fetchFailureText.test(text);
  return false;
}
