// A word from anywhere on the page that the device session may have ended
// (the live feed was told the account or device lost access): the access
// gate checks at once instead of at its next timed check, so a disabled
// user's dashboard leaves within a moment.

const ACCESS_CHANGED = 'trellik-access-changed';

export function announceAccessChange(): void {
  window.dispatchEvent(new Event(ACCESS_CHANGED));
}

/** Runs `check` on every announcement; returns the unsubscribe. */
export function onAccessChange(check: () => void): () => void {
  window.addEventListener(ACCESS_CHANGED, check);
  return () => window.removeEventListener(ACCESS_CHANGED, check);
}
