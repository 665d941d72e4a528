import { BrowserNotice } from './BrowserNotice';
import { isInstalledApp } from './installedApp';

export function PageRoot() {
  if (!isInstalledApp()) return <BrowserNotice />;
  return (
    <div className="screen">
      <header className="topbar">
        <span className="brand">
          Trellik<span className="brand-dot">·</span>
        </span>
      </header>
      <main className="screen-body">
        <section className="card">
          <h1>Trellik</h1>
        </section>
      </main>
    </div>
  );
}
