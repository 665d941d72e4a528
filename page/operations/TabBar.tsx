// The tab bar; "Reports" only for managers, "Users" only for the system
// owner, "Gate" only for those who work the gate, "Docks" for those who book or work the doors.
// Choosing "Activity" re-reads the log.
import type { DashboardTab } from './dashboardSession';
import { useCapabilities, useDashboardState, useSession } from './sessionContext';

const TABS: ReadonlyArray<[DashboardTab, string]> = [
  ['yard', 'Yard'],
  ['docks', 'Docks'],
  ['trailers', 'Trailer List'],
  ['customers', 'Customers'],
  ['reports', 'Reports'],
  ['activity', 'Activity'],
  ['users', 'Users'],
  ['gate', 'Gate'],
];

export function TabBar() {
  const session = useSession();
  const { tab } = useDashboardState();
  const { isManager, isSystemOwner, canOperateTrailers } = useCapabilities();
  return (
    <nav className="tab-bar" role="tablist" aria-label="Dashboard">
      {TABS.filter(
        ([key]) =>
          (key !== 'reports' || isManager) &&
          (key !== 'users' || isSystemOwner) &&
          (key !== 'gate' || canOperateTrailers) &&
          (key !== 'docks' || isManager || canOperateTrailers),
      ).map(([key, label]) => (
        <button
          key={key}
          type="button"
          role="tab"
          aria-selected={tab === key}
          className={tab === key ? 'tab active' : 'tab'}
          onClick={() => session.setTab(key)}
        >
          {label}
        </button>
      ))}
    </nav>
  );
}
