// The Reports tab's place on the dashboard. The reports view is created
// afresh with the profile whenever the organization changes (the dashboard
// keys it by organization id); until it is built this holds its heading.
import type { UserProfile } from './records';

export function ReportsTab({ profile }: { profile: UserProfile | null }) {
  return (
    <section className="dash-panel" data-organization={profile?.organizationId ?? ''}>
      <div className="section-heading">
        <h2>Reports</h2>
      </div>
    </section>
  );
}
