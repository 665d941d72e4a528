// The role model: which controls each role sees. Every permission check uses
// the normalized role (trimmed, lower-cased); an unknown or missing role gets
// no capability. The backend makes its own checks; these only decide what
// the page offers.

export type Role = 'system_owner' | 'admin' | 'maker' | 'switcher_driver' | 'driver';

/** The five roles, as the Users tab offers them. */
export const ROLES: readonly Role[] = ['system_owner', 'admin', 'maker', 'switcher_driver', 'driver'];

export interface Capabilities {
  /** Yards, customers and reports. */
  isManager: boolean;
  /** Adding and removing trailers. */
  canEditFleet: boolean;
  /** Editing trailer notes and transferring trailers. */
  canEditNotes: boolean;
  /** Trailer actions on the cards and dragging on the map. */
  canOperateTrailers: boolean;
  /** Layout, backgrounds, activity deletion and its archive. */
  isSystemOwner: boolean;
}

export function normalizeRole(role: string | undefined | null): string {
  return (role ?? '').trim().toLowerCase();
}

export function capabilities(role: string | undefined | null): Capabilities {
  const normalized = normalizeRole(role);
  const is = (...roles: Role[]) => (roles as string[]).includes(normalized);
  return {
    isManager: is('admin', 'system_owner'),
    canEditFleet: is('admin', 'maker', 'system_owner'),
    canEditNotes: is('admin', 'system_owner', 'switcher_driver'),
    canOperateTrailers: is('admin', 'switcher_driver'),
    isSystemOwner: is('system_owner'),
  };
}

/** The driver list is read only for these roles, compared exactly as stored. */
export function readsDriverList(role: string): boolean {
  return role === 'admin' || role === 'switcher_driver';
}
