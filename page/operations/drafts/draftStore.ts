// What the user has typed and not yet saved, kept in memory for the life of
// the window, so that it survives the dashboard being taken down and put up
// again: the device session refused and opened anew, "Device permissions"
// and back. Nothing here is written to local storage or sent anywhere; a
// reload or a restart of the program starts empty, as the sign-in does.
//
// Invariants:
// - Drafts belong to one account in one organization (the scope): another
//   account signing in on the same window never sees them.
// - A form back at its starting value has no draft: saving (which empties or
//   resets the form) drops it.
// - Values are kept as given; callers hand in values they no longer change.

/** Drafts of one account in one organization; '' (nobody known yet) keeps nothing. */
export type DraftScope = string;

export function draftScope(uid: string | undefined, organizationId: string | undefined): DraftScope {
  return uid && organizationId ? `${uid}\n${organizationId}` : '';
}

export class DraftStore {
  private readonly scopes = new Map<DraftScope, Map<string, unknown>>();

  read<T>(scope: DraftScope, name: string): T | undefined {
    return this.scopes.get(scope)?.get(name) as T | undefined;
  }

  /** Keeps `value` as the draft `name`; `undefined` means nothing unsaved and drops it. */
  write(scope: DraftScope, name: string, value: unknown): void {
    if (!scope) return;
    const drafts = this.scopes.get(scope);
    if (value === undefined) {
      drafts?.delete(name);
      if (drafts?.size === 0) this.scopes.delete(scope);
      return;
    }
    if (drafts) drafts.set(name, value);
    else this.scopes.set(scope, new Map([[name, value]]));
  }
}

/** The window's drafts: one store for as long as the page lives. */
export const windowDrafts = new DraftStore();

/** `record` when it holds anything, else undefined (no draft). */
export function unlessEmpty<T extends object>(record: T): T | undefined {
  return Object.keys(record).length > 0 ? record : undefined;
}
