// "Change my password" on the dashboard: the header's button opens this
// panel; a change ends every other session of the account while this one
// goes on (the session signs in again with the token the server answers).
import { useState } from 'react';
import { useDashboardState, useSession } from '../sessionContext';
import { PasswordForm } from './PasswordForm';

export function MyPasswordPanel({ onClose }: { onClose: () => void }) {
  const session = useSession();
  const { profile, account } = useDashboardState();
  const [done, setDone] = useState(false);
  return (
    <section className="my-password" role="dialog" aria-label="Change my password">
      <h2>Change my password</h2>
      {done ? (
        <>
          <p className="status-line status-line--success" role="status">
            Your password was changed. Your other sessions have ended; this one goes on.
          </p>
          <button type="button" className="button" onClick={onClose}>
            Close
          </button>
        </>
      ) : (
        <PasswordForm
          look="dashboard"
          email={profile?.email || account?.email || ''}
          askCurrent
          submit={async (current, next) => {
            await session.changeMyPassword(current, next);
            setDone(true);
          }}
          onCancel={onClose}
        />
      )}
    </section>
  );
}
