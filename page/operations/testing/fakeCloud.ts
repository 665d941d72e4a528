// An in-memory cloud behind the dashboard's data source, for tests and the
// benchmark harness: stored documents per collection, callables answered by
// per-test handlers, and a journal of every read, call and sign-in in the
// order they were made. Plain code, so it also runs in a browser.
import type {
  Account,
  CallableName,
  DataSource,
  DocumentCollection,
  OrganizationCollection,
} from '../dataSource';
import type { DocumentFields, StoredDocument } from '../records';

export type Collections = Partial<Record<OrganizationCollection | DocumentCollection, StoredDocument[]>>;
type Handler = (request: Record<string, unknown>) => unknown;

export interface FakeCloud {
  source: DataSource;
  collections: Collections;
  /** "read users/u1", "query trailers", "call createYard", "refresh token", "sign in a@b", ... */
  journal: string[];
  calls: Array<{ name: CallableName; request: Record<string, unknown> }>;
  /** Answers for callables; a callable without one answers null. */
  handlers: Partial<Record<CallableName, Handler>>;
  /** Makes reads of a collection fail (or wait) until cleared. */
  readHooks: Partial<Record<string, () => Promise<void> | void>>;
  /** When set, e-mail and password sign-ins fail with it. */
  signInError: Error | null;
  /** Reads and calls started and not yet answered. */
  inFlight: number;
  signIn(account: Account | null): void;
  listening(): boolean;
}

export const ORG = 'org-1';

/**
 * `copy` hands out copies of the stored documents, as a real read does; the
 * benchmark turns it off so that it times the dashboard, not the copying.
 */
export function fakeCloud(collections: Collections, account: Account | null = null, copy = true): FakeCloud {
  const out = <T>(value: T): T => (copy ? structuredClone(value) : value);
  let listener: ((account: Account | null) => void) | null = null;
  let current = account;

  async function answer<T>(entry: string, work: () => Promise<T>): Promise<T> {
    cloud.journal.push(entry);
    cloud.inFlight += 1;
    try {
      return await work();
    } finally {
      cloud.inFlight -= 1;
    }
  }

  const cloud: FakeCloud = {
    collections,
    inFlight: 0,
    signInError: null,
    journal: [],
    calls: [],
    handlers: {},
    readHooks: {},
    signIn(next) {
      current = next;
      listener?.(next);
    },
    listening: () => listener !== null,
    source: {
      onAccountChange(next) {
        listener = next;
        queueMicrotask(() => listener?.(current));
        return () => {
          listener = null;
        };
      },
      readDocument: (name, id) =>
        answer(`read ${name}/${id}`, async () => {
          await cloud.readHooks[name]?.();
          const found = (cloud.collections[name] ?? []).find((document) => document.id === id);
          return found ? out(found.data) : null;
        }),
      queryOrganization: (name, organizationId) =>
        answer(`query ${name}`, async () => {
          await cloud.readHooks[name]?.();
          return (cloud.collections[name] ?? [])
            .filter((document) => document.data.organizationId === organizationId)
            .map((document) => out(document));
        }),
      readActivityPage: (organizationId, size, after) =>
        answer(after ? `query auditLogs after ${after.id}` : 'query auditLogs', async () => {
          await cloud.readHooks.auditLogs?.();
          const newestFirst = (cloud.collections.auditLogs ?? [])
            .filter((document) => document.data.organizationId === organizationId)
            .map((document) => ({ document, key: timeKey(document.data.occurredAt) }))
            .sort((a, b) => compareNewestFirst(a.key, a.document.id, b.key, b.document.id));
          const from = after
            ? newestFirst.findIndex(
                ({ document, key }) =>
                  compareNewestFirst(timeKey(after.occurredAt), after.id, key, document.id) < 0,
              )
            : 0;
          return newestFirst
            .slice(from < 0 ? newestFirst.length : from, (from < 0 ? newestFirst.length : from) + size)
            .map(({ document }) => out(document));
        }),
      call: (name, request = {}) =>
        answer(`call ${name}`, async () => {
          cloud.calls.push({ name, request });
          const handler = cloud.handlers[name];
          return handler ? handler(request) : null;
        }),
      async refreshToken() {
        cloud.journal.push('refresh token');
      },
      async signIn(email, password) {
        cloud.journal.push(`sign in ${email} ${password}`);
        if (cloud.signInError) throw cloud.signInError;
      },
      async signOut() {
        cloud.journal.push('sign out');
        cloud.signIn(null);
      },
    },
  };
  return cloud;
}

/** A stored time as [seconds, nanoseconds], as the server orders it; null without one. */
function timeKey(value: unknown): [number, number] | null {
  if (value instanceof Date) return [Math.floor(value.getTime() / 1000), (value.getTime() % 1000) * 1e6];
  if (value && typeof value === 'object' && typeof (value as { seconds?: unknown }).seconds === 'number') {
    const { seconds, nanoseconds } = value as { seconds: number; nanoseconds?: number };
    return [seconds, nanoseconds ?? 0];
  }
  return null;
}

/** Negative when a comes first: newer first, records without a time last, equal times by id descending. */
function compareNewestFirst(
  a: [number, number] | null,
  idA: string,
  b: [number, number] | null,
  idB: string,
): number {
  if (a === null || b === null) {
    if (a !== b) return a === null ? 1 : -1;
  } else if (a[0] !== b[0] || a[1] !== b[1]) {
    return a[0] !== b[0] ? b[0] - a[0] : b[1] - a[1];
  }
  return idA === idB ? 0 : idA > idB ? -1 : 1;
}

/** A stored document of the test organization. */
export function stored(id: string, data: DocumentFields = {}): StoredDocument {
  return { id, data: { organizationId: ORG, ...data } };
}

/** A profile document for a user of the test organization with the given role. */
export function profile(uid: string, role: string, extra: DocumentFields = {}): StoredDocument {
  return stored(uid, {
    role,
    displayName: `${role} user`,
    email: `${uid}@example.com`,
    active: true,
    ...extra,
  });
}

/** A failure as the functions SDK reports a refusal. */
export function refusal(message: string, status = 403): Error {
  return Object.assign(new Error(`${message} [${status}]`), { code: 'functions/permission-denied' });
}
