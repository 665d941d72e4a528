// How the dashboard's views reach the session: the session object for
// actions, its state for rendering, and the current yard's view of the
// lists, computed once per change of the lists or of the current yard.
import { createContext, useContext, useMemo, useSyncExternalStore } from 'react';
import type { DashboardSession, DashboardState } from './dashboardSession';
import { yardView, type YardView } from './dashboardModel';
import { capabilities, type Capabilities } from './roles';

export const DashboardSessionContext = createContext<DashboardSession | null>(null);

export function useSession(): DashboardSession {
  const session = useContext(DashboardSessionContext);
  if (!session) throw new Error('Dashboard views need the dashboard session.');
  return session;
}

export function useDashboardState(): DashboardState {
  const session = useSession();
  return useSyncExternalStore(session.subscribe, session.getState);
}

export function useCapabilities(): Capabilities {
  const role = useDashboardState().profile?.role;
  return useMemo(() => capabilities(role), [role]);
}

export function useYardView(): YardView {
  const { yards, trailers, positions, assignments, customers, drivers, currentYardId } = useDashboardState();
  return useMemo(
    () => yardView({ yards, trailers, positions, assignments, customers, drivers }, currentYardId),
    [yards, trailers, positions, assignments, customers, drivers, currentYardId],
  );
}
