// The dashboard's frame: one session per mounted dashboard, the loading and
// sign-in cards, and the signed-in screen from the header down to the tabs.
import { useContext, useEffect, useState } from 'react';
import { ActivityTab } from './ActivityTab';
import { CustomersTab } from './CustomersTab';
import { DocksView } from './docks/DocksView';
import { DashboardHeader } from './DashboardHeader';
import { DashboardSession } from './dashboardSession';
import { GateTab } from './gate/GateTab';
import { useDataSource } from './dataSource';
import { DraftsContext } from './drafts/useDraft';
import { ReportsTab } from './ReportsTab';
import { DashboardSessionContext, useCapabilities, useDashboardState } from './sessionContext';
import { SignInCard } from './SignInCard';
import { SummaryCards } from './SummaryCards';
import { TabBar } from './TabBar';
import { TrailerListTab } from './TrailerListTab';
import { UserSummary } from './UserSummary';
import { UsersTab } from './users/UsersTab';
import { YardSelector } from './YardSelector';
import { YardTab } from './YardTab';
import { useFocusKeeper } from '../shell/useFocusKeeper';
import './dashboard.css';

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
 * Every tab stays mounted once shown, so its searches and forms live as long
 * as the dashboard; a hidden tab renders no long lists. The reports view is
 * created on first use and afresh for another organization; the Gate tab on
 * first use.
 */
function TabPanels() {
  const { tab, profile } = useDashboardState();
  const { isManager, isSystemOwner, canOperateTrailers } = useCapabilities();
  const organizationId = profile?.organizationId ?? '';
  const [reportsShown, setReportsShown] = useState(false);
  const [gateShown, setGateShown] = useState(false);
  useEffect(() => {
    if (tab === 'reports') setReportsShown(true);
    if (tab === 'gate') setGateShown(true);
  }, [tab]);
  return (
    <>
      <div className="tab-panel" hidden={tab !== 'yard'}>
        <YardTab />
      </div>
      <div className="tab-panel" hidden={tab !== 'docks'}>
        <DocksView shown={tab === 'docks'} />
      </div>
      <div className="tab-panel" hidden={tab !== 'trailers'}>
        <TrailerListTab shown={tab === 'trailers'} />
      </div>
      <div className="tab-panel" hidden={tab !== 'customers'}>
        <CustomersTab shown={tab === 'customers'} />
      </div>
      {isManager && (reportsShown || tab === 'reports') && (
        <div className="tab-panel" hidden={tab !== 'reports'}>
          <ReportsTab key={organizationId} profile={profile} />
        </div>
      )}
      <div className="tab-panel" hidden={tab !== 'activity'}>
        <ActivityTab shown={tab === 'activity'} />
      </div>
      {isSystemOwner && (
        <div className="tab-panel" hidden={tab !== 'users'}>
          <UsersTab shown={tab === 'users'} />
        </div>
      )}
      {canOperateTrailers && (gateShown || tab === 'gate') && (
        <div className="tab-panel" hidden={tab !== 'gate'}>
          <GateTab shown={tab === 'gate'} />
        </div>
      )}
    </>
  );
}
