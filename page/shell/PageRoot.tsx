// The page root: the access gate (and behind it the dashboard) inside the
// desktop program, the browser notice anywhere else. The installed-app flag
// cannot change while the page lives, so the choice is made once.
import { Dashboard } from '../operations/Dashboard';
import { AccessGate } from './AccessGate';
import { BrowserNotice } from './BrowserNotice';
import { ErrorBoundary } from './ErrorBoundary';
import { enrollmentClient, observeSignIn } from './cloudEnrollment';
import { isInstalledApp } from './installedApp';

export function PageRoot() {
  if (!isInstalledApp()) return <BrowserNotice />;
  return (
    <ErrorBoundary>
      <AccessGate client={enrollmentClient} observeSignIn={observeSignIn} dashboard={<Dashboard />} />
    </ErrorBoundary>
  );
}
