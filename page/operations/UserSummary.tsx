// Who is signed in: name (else e-mail), e-mail, and the role as stored.
import { useDashboardState } from './sessionContext';

export function UserSummary() {
  const { profile } = useDashboardState();
  if (!profile) return null;
  return (
    <section className="dash-panel user-summary">
      <p>
        Signed in as <strong>{profile.displayName || profile.email}</strong>
      </p>
      {profile.email && <p className="user-email">{profile.email}</p>}
      {profile.role && <span className="role-badge">{profile.role}</span>}
    </section>
  );
}
