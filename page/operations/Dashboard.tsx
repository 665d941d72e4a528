// The dashboard shown behind the access gate once a device session is open.
import { signOut } from 'firebase/auth';
import { auth } from '../shell/cloud';

export function Dashboard() {
  const user = auth.currentUser;
  return (
    <section className="card">
      <h1>Trellik</h1>
      <p>Signed in as {user?.email ?? user?.uid ?? 'unknown user'}</p>
      <button type="button" onClick={() => void signOut(auth)}>
        Sign Out
      </button>
    </section>
  );
}
