// The cloud handles, created once when the page script starts and shared by
// every part of the page. Creating them contacts nothing.
import { initializeApp } from 'firebase/app';
import { connectAuthEmulator, inMemoryPersistence, initializeAuth } from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions } from 'firebase/functions';
import { connectStorageEmulator, getStorage } from 'firebase/storage';
import { cloudSettings } from './cloudSettings';

export const app = initializeApp(cloudSettings);
export const auth = initializeAuth(app);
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

/** Completes when sign-in state has been switched to memory only. */
export const persistenceReady: Promise<void> = auth.setPersistence(inMemoryPersistence);
