// The dashboard shown behind the access gate once a device session is open,
// working on the cloud through the Firebase data source. What the user has
// not saved is kept for the window's life, so it is there again when the
// gate shows the dashboard anew.
import { DashboardView } from './DashboardView';
import { DataSourceContext } from './dataSource';
import { windowDrafts } from './drafts/draftStore';
import { DraftsContext } from './drafts/useDraft';
import { firebaseDataSource } from './firebaseDataSource';

export function Dashboard() {
  return (
    <DataSourceContext.Provider value={firebaseDataSource}>
      <DraftsContext.Provider value={windowDrafts}>
        <DashboardView />
      </DraftsContext.Provider>
    </DataSourceContext.Provider>
  );
}
