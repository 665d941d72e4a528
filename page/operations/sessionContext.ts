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

// The yard view last made from a trailer list, and what else it was made
// from. Every view of the dashboard asks for the same one, so it is made once
// per change, not once per view that shows it (a large organization's takes
// several milliseconds). An entry goes with its list, at sign-out too.
const madeViews = new WeakMap<object, { inputs: readonly unknown[]; view: YardView }>();

function sharedYardView(state: DashboardState): YardView {
  const { yards, trailers, positions, assignments, customers, drivers, currentYardId } = state;
  const inputs = [yards, positions, assignments, customers, drivers, currentYardId];
  const made = madeViews.get(trailers);
  if (made && made.inputs.every((input, i) => input === inputs[i])) return made.view;
  const view = yardView({ yards, trailers, positions, assignments, customers, drivers }, currentYardId);
  madeViews.set(trailers, { inputs, view });
  return view;
}

export function useYardView(): YardView {
  return sharedYardView(useDashboardState());
}
