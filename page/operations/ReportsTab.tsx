// The Reports tab's place on the dashboard. The reports view is created
// afresh with the profile whenever the organization changes (the dashboard
// keys it by organization id).
import { ReportsView } from '../reports/ReportsView';
import type { UserProfile } from './records';

export function ReportsTab({ profile }: { profile: UserProfile | null }) {
  return <ReportsView profile={profile} />;
}
