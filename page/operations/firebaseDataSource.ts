// The data source over the cloud handles: Firebase Auth for the sign-in
// state, the lite document SDK for one-off reads (never a write, never a
// listener) and callable functions for every change.
import {
  onAuthStateChanged,
  signInWithCustomToken,
  signInWithEmailAndPassword,
  signOut,
} from 'firebase/auth';
import {
  collection,
  doc,
  documentId,
  getDoc,
  getDocs,
  limit,
  orderBy,
  query,
  startAfter,
  Timestamp,
  where,
  type QueryConstraint,
  type QueryDocumentSnapshot,
} from 'firebase/firestore/lite';
import { httpsCallable } from 'firebase/functions';
import { firebaseBackgroundStorage } from '../map/firebaseBackgroundStorage';
import { auth, currentIdToken, db, functions, liveFeedUrl, persistenceReady } from '../shell/cloud';
import { yieldToPage } from '../shell/queryAnswers';
import { storedTime } from './activity/activityPages';
import type { DataSource } from './dataSource';
import type { StoredDocument } from './records';

const CONVERTED_AT_ONCE = 500;

/**
 * The documents' fields as plain values. Thousands of documents (a large
 * yard's positions) are converted a slice at a time, so that no single
 * main-thread task takes them all.
 */
async function documentsOf(documents: ReadonlyArray<QueryDocumentSnapshot>): Promise<StoredDocument[]> {
  const converted: StoredDocument[] = [];
  for (let from = 0; from < documents.length; from += CONVERTED_AT_ONCE) {
    // A long list's first slice too: the SDK has just converted all of it in this task.
    if (documents.length > CONVERTED_AT_ONCE) await yieldToPage();
    for (const document of documents.slice(from, from + CONVERTED_AT_ONCE)) {
      converted.push({ id: document.id, data: document.data() });
    }
  }
  return converted;
}

/** A cursor's time as the SDK sends it: a record's own, or a place between records given in seconds and nanoseconds. */
function cursorTime(value: unknown): Timestamp | null {
  if (value instanceof Timestamp) return value;
  const time = storedTime(value);
  return time ? new Timestamp(time[0], time[1]) : null;
}

export const firebaseDataSource: DataSource = {
  onAccountChange(listener) {
    return onAuthStateChanged(auth, (user) =>
      listener(user ? { uid: user.uid, email: user.email ?? '' } : null),
    );
  },

  async readDocument(name, id) {
    const snapshot = await getDoc(doc(db, name, id));
    return snapshot.exists() ? snapshot.data() : null;
  },

  async queryOrganization(name, organizationId) {
    const snapshot = await getDocs(
      query(collection(db, name), where('organizationId', '==', organizationId)),
    );
    return documentsOf(snapshot.docs);
  },

  async readActivityPage(organizationId, size, after) {
    const constraints: QueryConstraint[] = [
      where('organizationId', '==', organizationId),
      orderBy('occurredAt', 'desc'),
      // Named, so that the cursor may give the id as its second value.
      orderBy(documentId(), 'desc'),
      limit(size),
    ];
    // A record without a time continues from null, where the server puts such records.
    if (after) constraints.push(startAfter(cursorTime(after.occurredAt), after.id));
    const snapshot = await getDocs(query(collection(db, 'auditLogs'), ...constraints));
    return documentsOf(snapshot.docs);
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

  async signInWithToken(token) {
    await signInWithCustomToken(auth, token);
  },

  async signOut() {
    await signOut(auth);
  },

  storage: firebaseBackgroundStorage,

  liveFeed: liveFeedUrl ? { url: liveFeedUrl, idToken: currentIdToken } : undefined,
};
