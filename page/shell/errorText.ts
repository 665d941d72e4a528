// The error-text rule of every screen: show the failure's own message, or the
// action's fallback text when it has none. Native command failures arrive as
// bare strings and count as having no message. The functions SDK appends the
// HTTP status to the backend's message ("Device not found [404]"); users are
// shown the backend's own words, so that suffix is dropped. When the backend
// sent no message at all (a network failure, a time-out), the SDK puts the
// bare code name there ("internal [0]"); that is no text for a user, so it
// counts as no message and the fallback is shown.

const httpStatusSuffix = / \[\d{1,3}\]$/;

/** The failure's own message text, without an appended HTTP status; empty when it has none. */
export function failureMessage(failure: unknown): string {
  if (failure === null || typeof failure !== 'object') return '';
  const { message, code } = failure as { message?: unknown; code?: unknown };
  if (typeof message !== 'string') return '';
  const text = message.replace(httpStatusSuffix, '').trim();
  if (typeof code === 'string' && code.startsWith('functions/') && text === code.slice('functions/'.length))
    return '';
  return text;
}

/** The failure's message, or `fallback` when it has none. */
export function errorText(failure: unknown, fallback: string): string {
  return failureMessage(failure) || fallback;
}

/** Writes a failed call to the diagnostic log (the web view's console). */
export function logFailure(what: string, failure: unknown): void {
  console.warn(`Trellik: ${what} failed:`, failure);
}
