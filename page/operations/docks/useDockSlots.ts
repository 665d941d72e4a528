// The organization's dock slots, read once per dashboard session and again
// on every live change of them or after the user's own change. The Docks
// view and the map share one copy per session.
import { useEffect, useSyncExternalStore } from 'react';
import type { DashboardSession } from '../dashboardSession';
import type { DataSource } from '../dataSource';
import { useDataSource } from '../dataSource';
import { useDashboardState, useSession } from '../sessionContext';
import { readDockSlot, type DockSlot } from './dockSchedule';

export interface DockSlotsState {
  organizationId: string;
  slots: DockSlot[];
  loaded: boolean;
  failed: boolean;
}

export class DockSlotsStore {
  private state: DockSlotsState = { organizationId: '', slots: [], loaded: false, failed: false };
  private readonly listeners = new Set<() => void>();
  private reading: Promise<void> | null = null;
  private again = false;

  constructor(private readonly source: DataSource) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): DockSlotsState => this.state;

  /** Follows the signed-in organization: another one starts from nothing. */
  setOrganization(organizationId: string): void {
    if (organizationId === this.state.organizationId) return;
    this.set({ organizationId, slots: [], loaded: false, failed: false });
    if (organizationId) void this.refresh();
  }

  /** Reads the slots again; a read asked for while one runs follows it, so replies never arrive out of order. */
  refresh(): Promise<void> {
    if (this.reading) {
      this.again = true;
      return this.reading;
    }
    const organizationId = this.state.organizationId;
    if (!organizationId) return Promise.resolve();
    this.reading = (async () => {
      try {
        const documents = await this.source.queryOrganization('dockAppointments', organizationId);
        if (organizationId !== this.state.organizationId) return;
        const slots = documents.map(readDockSlot).filter((slot): slot is DockSlot => slot !== undefined);
        this.set({ ...this.state, slots, loaded: true, failed: false });
      } catch (error) {
        console.error('Unable to load the dock schedule:', error);
        if (organizationId === this.state.organizationId)
          this.set({ ...this.state, loaded: true, failed: true });
      } finally {
        this.reading = null;
        if (this.again) {
          this.again = false;
          void this.refresh();
        }
      }
    })();
    return this.reading;
  }

  private set(state: DockSlotsState): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }
}

const stores = new WeakMap<DashboardSession, DockSlotsStore>();

export function dockSlotsStoreOf(session: DashboardSession, source: DataSource): DockSlotsStore {
  let store = stores.get(session);
  if (!store) {
    store = new DockSlotsStore(source);
    stores.set(session, store);
  }
  return store;
}

/** The slots of the signed-in organization, kept current by the live feed. */
export function useDockSlots(): { state: DockSlotsState; store: DockSlotsStore } {
  const session = useSession();
  const source = useDataSource();
  const store = dockSlotsStoreOf(session, source);
  const organizationId = useDashboardState().profile?.organizationId ?? '';
  useEffect(() => store.setOrganization(organizationId), [store, organizationId]);
  useEffect(() => session.onDockSlotsChange(() => void store.refresh()), [session, store]);
  return { state: useSyncExternalStore(store.subscribe, store.getState), store };
}
