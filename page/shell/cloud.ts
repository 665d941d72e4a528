// The cloud handles, created once when the page script starts and shared by
// every part of the page. Creating them contacts nothing. All four services
// talk to the configured backend (trellik-server) through the SDK's
// emulator connections. Sign-in state is kept in memory only, so every start
// of the program begins signed out; `persistenceReady` completes once that
// switch is done, and sign-in waits for it.
import { initializeApp } from 'firebase/app';
import { connectAuthEmulator, inMemoryPersistence, initializeAuth } from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions } from 'firebase/functions';
import { connectStorageEmulator, getStorage } from 'firebase/storage';
import { startAnalytics } from './analytics';
import { cloudSettings } from './cloudSettings';

export const app = initializeApp(cloudSettings);
export const auth = initializeAuth(app, { persistence: inMemoryPersistence });
export const db = getFirestore(app);
export const functions = getFunctions(app, 'us-central1');
export const storage = getStorage(app);

if (cloudSettings.backendUrl) {
  const url = new URL(cloudSettings.backendUrl);
  const port = Number(url.port || (url.protocol === 'https:' ? 443 : 80));
  connectAuthEmulator(auth, url.origin, { disableWarnings: true });
  connectFirestoreEmulator(db, url.hostname, port);
  connectFunctionsEmulator(functions, url.hostname, port);
  connectStorageEmulator(storage, url.hostname, port);
}

void startAnalytics(app, cloudSettings.measurementId);

/** Completes when sign-in state has been switched to memory only. */
export const persistenceReady: Promise<void> = auth.setPersistence(inMemoryPersistence);
