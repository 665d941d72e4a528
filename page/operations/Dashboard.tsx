// The dashboard shown behind the access gate once a device session is open,
// working on the cloud through the Firebase data source.
import { DashboardView } from './DashboardView';
import { DataSourceContext } from './dataSource';
import { firebaseDataSource } from './firebaseDataSource';

export function Dashboard() {
  return (
    <DataSourceContext.Provider value={firebaseDataSource}>
      <DashboardView />
    </DataSourceContext.Provider>
  );
}
