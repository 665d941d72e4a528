// Shown when the page is opened outside the desktop program: no sign-in,
// no cloud call, only a pointer to the installed app.
import { TopBar } from './TopBar';

export function BrowserNotice() {
  return (
    <div className="shell-screen">
      <TopBar note="Windows & Android app" />
      <main className="shell-screen-body">
        <section className="shell-card">
          <h1>Open the Trellik app</h1>
          <p>
            You’re viewing Trellik in a web browser. Open the Trellik Windows or Android app and sign in there
            to use your company yard.
          </p>
          <p>
            If this computer has already been approved, you do not need to request approval again. The
            installed app will check its existing permission when you sign in.
          </p>
          <p>This browser page does not show the approval status of your installed app.</p>
          <a href="/website/index.html">Visit the Trellik website</a>
        </section>
      </main>
    </div>
  );
}
