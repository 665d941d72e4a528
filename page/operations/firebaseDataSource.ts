// The data source over the cloud handles: Firebase Auth for the sign-in
// state, the lite document SDK for one-off reads (never a write, never a
// listener) and callable functions for every change.
import { onAuthStateChanged, signInWithEmailAndPassword, signOut } from 'firebase/auth';
import { collection, doc, getDoc, getDocs, query, where } from 'firebase/firestore/lite';
import { httpsCallable } from 'firebase/functions';
import { firebaseBackgroundStorage } from '../map/firebaseBackgroundStorage';
import { auth, db, functions, persistenceReady } from '../shell/cloud';
import type { DataSource } from './dataSource';

export const firebaseDataSource: DataSource = {
  onAccountChange(listener) {
    return onAuthStateChanged(auth, (user) => listener(user ? { uid: user.uid, email: user.email ?? '' } : null));
  },

  async readDocument(name, id) {
    const snapshot = await getDoc(doc(db, name, id));
    return snapshot.exists() ? snapshot.data() : null;
  },

  async queryOrganization(name, organizationId) {
    const snapshot = await getDocs(query(collection(db, name), where('organizationId', '==', organizationId)));
    return snapshot.docs.map((document) => ({ id: document.id, data: document.data() }));
  },

  async call(name, request = {}) {
    const result = await httpsCallable(functions, name)(request);
    return result.data;
  },

  async refreshToken() {
    await auth.currentUser?.getIdToken(true);
  },

  async signIn(email, password) {
    // A sign-in before the switch to memory-only state completes could be kept.
    await persistenceReady;
    await signInWithEmailAndPassword(auth, email, password);
  },

  async signOut() {
    await signOut(auth);
  },

  storage: firebaseBackgroundStorage,
};
