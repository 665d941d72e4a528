// The sign-in e-mail remembered on this device, in local storage. It is the
// only sign-in detail kept between starts (sign-in itself lives in memory).
// Storage may be unavailable or full: a failed read counts as nothing
// remembered, and failed writes are ignored, since the e-mail is a
// convenience and sign-in must work without it.

export const rememberedEmailKey = 'trellik.remembered-email.v1';

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function defaultStore(): Store {
  return window.localStorage;
}

export function readRememberedEmail(store: () => Store = defaultStore): string {
  try {
    return store().getItem(rememberedEmailKey) ?? '';
  } catch {
    return '';
  }
}

export function rememberEmail(email: string, store: () => Store = defaultStore): void {
  try {
    store().setItem(rememberedEmailKey, email.trim());
  } catch {
    // Not remembered this time; nothing else depends on it.
  }
}

export function forgetEmail(store: () => Store = defaultStore): void {
  try {
    store().removeItem(rememberedEmailKey);
  } catch {
    // Nothing to do: an unreadable store already counts as empty.
  }
}
