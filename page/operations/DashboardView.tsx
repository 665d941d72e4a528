// The dashboard's frame: one session per mounted dashboard, the loading and
// sign-in cards, and the signed-in screen from the header down to the tabs.
import { Suspense, useContext, useEffect, useState, type ReactNode } from 'react';
import { DashboardHeader } from './DashboardHeader';
import { DashboardSession } from './dashboardSession';
import { useDataSource } from './dataSource';
import { DraftsContext } from './drafts/useDraft';
import { DashboardSessionContext, useCapabilities, useDashboardState } from './sessionContext';
import { SignInCard } from './SignInCard';
import { SummaryCards } from './SummaryCards';
import { TabBar } from './TabBar';
import { UserSummary } from './UserSummary';
import { YardSelector } from './YardSelector';
import { YardTab } from './YardTab';
import { lazyScreen } from '../shell/lazyScreen';
import { useFocusKeeper } from '../shell/useFocusKeeper';
import type { DashboardTab } from './dashboardSession';
import './dashboard.css';

// The tabs past the first screen are chunks of their own, loaded when first chosen.
const TrailerListTab = lazyScreen(() => import('./TrailerListTab').then((m) => m.TrailerListTab));
const CustomersTab = lazyScreen(() => import('./CustomersTab').then((m) => m.CustomersTab));
const ReportsTab = lazyScreen(() => import('./ReportsTab').then((m) => m.ReportsTab));
const ActivityTab = lazyScreen(() => import('./ActivityTab').then((m) => m.ActivityTab));
const UsersTab = lazyScreen(() => import('./users/UsersTab').then((m) => m.UsersTab));
const GateTab = lazyScreen(() => import('./gate/GateTab').then((m) => m.GateTab));
const DocksView = lazyScreen(() => import('./docks/DocksView').then((m) => m.DocksView));

export function DashboardView() {
  const source = useDataSource();
  const drafts = useContext(DraftsContext);
  const [session] = useState(() => new DashboardSession(source, undefined, drafts ?? undefined));
  useEffect(() => {
    session.start();
    return () => session.stop();
  }, [session]);
  // Focus stays with the user: on the title when the dashboard opens, and
  // where each action leaves it (a card's own button, else the card, the
  // next card or row, the section's heading; see focusKeeper.ts).
  const frame = useFocusKeeper<HTMLDivElement>({
    scopeAttributes: ['data-trailer-id', 'data-held-id', 'data-focus-scope'],
    // A card gone to the other group leaves a held place where it was.
    standIns: { 'data-trailer-id': 'data-held-id' },
    landing: (root) => root.querySelector('h1'),
  });
  return (
    <DashboardSessionContext.Provider value={session}>
      <div className="dashboard" ref={frame}>
        <DashboardScreen />
      </div>
    </DashboardSessionContext.Provider>
  );
}

function DashboardScreen() {
  const { loading, account } = useDashboardState();
  if (loading) {
    return (
      <section className="dash-card signin-card">
        <h1>Trellik</h1>
        <p>Loading...</p>
      </section>
    );
  }
  if (!account) return <SignInCard />;
  return (
    <>
      <DashboardHeader />
      <main className="dash-body">
        <YardSelector />
        <UserSummary />
        <SummaryCards />
        <TabBar />
        <TabPanels />
      </main>
    </>
  );
}

/**
 * Every tab is made on first use and then stays mounted, so its searches and
 * forms live as long as the dashboard; a hidden tab renders no long lists.
 * The reports view is created afresh for another organization.
 */
function TabPanels() {
  const { tab, profile } = useDashboardState();
  const { isManager, isSystemOwner, canOperateTrailers } = useCapabilities();
  const organizationId = profile?.organizationId ?? '';
  const [shownTabs, setShownTabs] = useState<ReadonlySet<DashboardTab>>(() => new Set([tab]));
  useEffect(() => {
    setShownTabs((shown) => (shown.has(tab) ? shown : new Set([...shown, tab])));
  }, [tab]);
  const panel = (key: DashboardTab, allowed: boolean, content: ReactNode) =>
    allowed && (shownTabs.has(key) || tab === key) ? (
      <div className="tab-panel" hidden={tab !== key}>
        <Suspense fallback={<p className="tab-loading">Loading...</p>}>{content}</Suspense>
      </div>
    ) : null;
  return (
    <>
      <div className="tab-panel" hidden={tab !== 'yard'}>
        <YardTab />
      </div>
      {panel('docks', true, <DocksView shown={tab === 'docks'} />)}
      {panel('trailers', true, <TrailerListTab shown={tab === 'trailers'} />)}
      {panel('customers', true, <CustomersTab shown={tab === 'customers'} />)}
      {panel('reports', isManager, <ReportsTab key={organizationId} profile={profile} />)}
      {panel('activity', true, <ActivityTab shown={tab === 'activity'} />)}
      {panel('users', isSystemOwner, <UsersTab shown={tab === 'users'} />)}
      {panel('gate', canOperateTrailers, <GateTab shown={tab === 'gate'} />)}
    </>
  );
}
