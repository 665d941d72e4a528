// The dashboard's header: title, the live mark, the theme button, "Change
// my password" (its panel opens under the header) and "Sign Out".
import { useState } from 'react';
import { LiveIndicator } from '../live/LiveIndicator';
import { useDashboardState, useSession } from './sessionContext';
import { MyPasswordPanel } from './users/MyPassword';

export function DashboardHeader() {
  const session = useSession();
  const { theme, live } = useDashboardState();
  const [changingPassword, setChangingPassword] = useState(false);
  const dark = theme === 'dark';
  return (
    <>
      <header className="dash-header">
        <div>
          <h1 className="dash-title">Trellik</h1>
          <p className="dash-subtitle">Yard Management Dashboard</p>
        </div>
        <div className="dash-header-actions">
          <LiveIndicator status={live} />
          <button
            type="button"
            className="button button--ghost"
            aria-pressed={dark}
            onClick={() => session.setTheme(dark ? 'light' : 'dark')}
          >
            {dark ? 'Light theme' : 'Dark theme'}
          </button>
          <button
            type="button"
            className="button button--ghost"
            aria-expanded={changingPassword}
            onClick={() => setChangingPassword(!changingPassword)}
          >
            Change my password
          </button>
          <button type="button" className="button button--ghost" onClick={() => void session.signOut()}>
            Sign Out
          </button>
        </div>
      </header>
      {changingPassword && <MyPasswordPanel onClose={() => setChangingPassword(false)} />}
    </>
  );
}
