// The enrollment client of this page, wired to the cloud handles and the
// desktop program's command bridge, and the sign-in observer the access
// gate uses.
import {
  onAuthStateChanged,
  signInWithCustomToken,
  signInWithEmailAndPassword,
  signOut,
} from 'firebase/auth';
import { httpsCallable } from 'firebase/functions';
import { backendAnswers } from './backendProbe';
import { auth, backendOrigin, functions, persistenceReady } from './cloud';
import { createEnrollmentClient } from './enrollmentClient';
import { isInstalledApp } from './installedApp';
import { nativeCommands } from './nativeBridge';

export const enrollmentClient = createEnrollmentClient({
  persistenceReady,
  authStateReady: () => auth.authStateReady(),
  isSignedIn: () => auth.currentUser !== null,
  signInWithPassword: (email, password) => signInWithEmailAndPassword(auth, email, password),
  signInWithToken: (token) => signInWithCustomToken(auth, token),
  signOut: () => signOut(auth),
  call: async (name, data) => (await httpsCallable(functions, name)(data)).data,
  isInstalledApp,
  native: nativeCommands,
  serverAnswers: () => backendAnswers(backendOrigin, globalThis.fetch),
});

export function observeSignIn(listener: (signedIn: boolean) => void): () => void {
  return onAuthStateChanged(auth, (user) => listener(user !== null));
}
