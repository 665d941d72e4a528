// Optional usage analytics. Started in the background only when the cloud
// settings name a measurement id; the module is a separate script loaded on
// demand. Nothing on the page depends on the outcome, so every failure
// (module missing, environment unsupported, start failing) is swallowed.
import type { FirebaseApp } from 'firebase/app';

export interface AnalyticsModule {
  isSupported(): Promise<boolean>;
  getAnalytics(app: FirebaseApp): unknown;
}

export function startAnalytics(
  app: FirebaseApp,
  measurementId: string | undefined,
  loadModule: () => Promise<AnalyticsModule> = () => import('firebase/analytics'),
): Promise<void> {
  if (!measurementId) return Promise.resolve();
  return (async () => {
    const analytics = await loadModule();
    if (await analytics.isSupported()) analytics.getAnalytics(app);
  })().catch(() => undefined);
}
