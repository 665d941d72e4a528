// The page root: the access gate (and behind it the dashboard) inside the
// desktop program, the browser notice anywhere else. The installed-app flag
// cannot change while the page lives, so the choice is made once.
import { Suspense, useEffect } from 'react';
import { AccessGate } from './AccessGate';
import { BrowserNotice } from './BrowserNotice';
import { ErrorBoundary } from './ErrorBoundary';
import { enrollmentClient, observeSignIn } from './cloudEnrollment';
import { isInstalledApp } from './installedApp';
import { lazyScreen } from './lazyScreen';

// The dashboard is behind sign-in: a chunk of its own, fetched as soon as the
// access screen is up, so that it is in by the time the user has signed in.
const Dashboard = lazyScreen(() => import('../operations/Dashboard').then((m) => m.Dashboard));

export function PageRoot() {
  const installed = isInstalledApp();
  useEffect(() => {
    // A failed fetch is tried again when the dashboard is first shown.
    if (installed) Dashboard.preload().catch(() => undefined);
  }, [installed]);
  if (!installed) return <BrowserNotice />;
  return (
    <ErrorBoundary>
      <AccessGate
        client={enrollmentClient}
        observeSignIn={observeSignIn}
        dashboard={
          <Suspense fallback={<p className="screen-loading">Loading...</p>}>
            <Dashboard />
          </Suspense>
        }
      />
    </ErrorBoundary>
  );
}
