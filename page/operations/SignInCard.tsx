// The dashboard's own sign-in card, shown only when it is mounted while no
// account is signed in (the access gate normally signs in first).
import type { FormEvent } from 'react';
import { MessageLine } from './StatusLine';
import { useDashboardState, useSession } from './sessionContext';

export function SignInCard() {
  const session = useSession();
  const { signInForm } = useDashboardState();

  function submit(event: FormEvent) {
    event.preventDefault();
    void session.signIn();
  }

  return (
    <section className="dash-card signin-card">
      <h1>Trellik</h1>
      <p>Yard Management System</p>
      <p>Sign in to continue</p>
      <form className="signin-form" onSubmit={submit}>
        <label className="field">
          <span className="field-label">Email</span>
          <input
            type="email"
            placeholder="Email address"
            required
            value={signInForm.email}
            onChange={(event) => session.setSignInForm({ email: event.target.value })}
          />
        </label>
        <label className="field">
          <span className="field-label">Password</span>
          <input
            type="password"
            placeholder="Password"
            required
            value={signInForm.password}
            onChange={(event) => session.setSignInForm({ password: event.target.value })}
          />
        </label>
        <button type="submit" className="button">
          Sign In
        </button>
      </form>
      <MessageLine slot="main" />
    </section>
  );
}
