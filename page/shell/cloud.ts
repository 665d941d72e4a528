// The cloud handles, created once when the page script starts and shared by
// every part of the page. Creating them contacts nothing. All four services
// talk to the configured backend (trellik-server) through the SDK's
// emulator connections. Sign-in state is kept in memory only, so every start
// of the program begins signed out; `persistenceReady` completes once that
// switch is done, and sign-in waits for it. A backend on HTTPS is reached over
// TLS by every service (backendConnection.ts); `backendFiles` is then the
// page's own storage client, since the SDK's cannot reach it. Query answers
// are parsed a slice at a time (queryAnswers.ts), so that a large
// organization's whole-collection reads never hold the window for long.
import { initializeApp } from 'firebase/app';
import { connectAuthEmulator, inMemoryPersistence, initializeAuth } from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore, initializeFirestore } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions } from 'firebase/functions';
import { connectStorageEmulator, getStorage } from 'firebase/storage';
import { startAnalytics } from './analytics';
import { backendConnection } from './backendConnection';
import { type BackendStorage, backendStorage } from './backendStorage';
import { cloudSettings } from './cloudSettings';
import { queryAnswerFetch, yieldToPage } from './queryAnswers';

const backend = cloudSettings.backendUrl
  ? backendConnection(cloudSettings.backendUrl, cloudSettings.projectId, cloudSettings.storageBucket)
  : undefined;

// The document SDK calls the global fetch for each request.
globalThis.fetch = queryAnswerFetch(globalThis.fetch.bind(globalThis), {
  budgetMs: 8,
  yieldToPage,
  now: () => performance.now(),
  // About 1,000 activity records: a parse of 5 to 10 ms.
  wholeAtOnceBytes: 1_000_000,
});

export const app = initializeApp(cloudSettings);
export const auth = initializeAuth(app, { persistence: inMemoryPersistence });
export const db = backend?.tls
  ? initializeFirestore(app, { host: backend.tls.firestoreHost, ssl: true })
  : getFirestore(app);
export const functions = getFunctions(app, backend?.tls ? backend.tls.functionsDomain : 'us-central1');
export const storage = getStorage(app);
/** Files on a backend reached over HTTPS; undefined where the SDK's storage serves. */
export const backendFiles: BackendStorage | undefined = backend?.tls
  ? backendStorage(backend.tls.storageBase, async () => auth.currentUser?.getIdToken())
  : undefined;

/** The origin of our backend; undefined where the page talks to the cloud itself. */
export const backendOrigin: string | undefined = backend?.authOrigin;

/** The organization's change feed on the backend; undefined where there is no backend of ours. */
export const liveFeedUrl: string | undefined = backend ? `${backend.authOrigin}/live/v1/changes` : undefined;

/** The signed-in account's ID token (a new one when `fresh`), which carries the device session; null when signed out. */
export async function currentIdToken(fresh: boolean): Promise<string | null> {
  return (await auth.currentUser?.getIdToken(fresh)) ?? null;
}

if (backend) connectAuthEmulator(auth, backend.authOrigin, { disableWarnings: true });
if (backend?.emulator) {
  const { host, port } = backend.emulator;
  connectFirestoreEmulator(db, host, port);
  connectFunctionsEmulator(functions, host, port);
  connectStorageEmulator(storage, host, port);
}

void startAnalytics(app, cloudSettings.measurementId);

/** Completes when sign-in state has been switched to memory only. */
export const persistenceReady: Promise<void> = auth.setPersistence(inMemoryPersistence);
