// The dashboard's one seam to the cloud: sign-in state, the two kinds of
// read (one document, or one organization's collection) and callables.
// Views and the session take it from context, so tests hand them a fake
// instead of faking the network.
import { createContext, useContext } from 'react';
import type { LiveFeedSource } from '../live/liveSync';
import type { BackgroundStorage } from '../map/yardBackgrounds';
import type { ActivityCursor } from './activity/activityPages';
import type { DocumentFields, StoredDocument } from './records';

export type OrganizationCollection =
  | 'yards'
  | 'trailers'
  | 'trailerAssignments'
  | 'customers'
  | 'users'
  | 'auditLogs'
  | 'yardPositions'
  | 'yardTasks'
  | 'yardVisits'
  | 'dockAppointments';

export type DocumentCollection = 'users' | 'yards' | 'organizations';

export type CallableName =
  | 'createTrailer'
  | 'removeTrailer'
  | 'createCustomer'
  | 'removeCustomer'
  | 'deleteAuditLog'
  | 'getDeletedAuditLogs'
  | 'createYard'
  | 'syncStorageClaims'
  | 'updateTrailerNotes'
  | 'assignTrailer'
  | 'shipTrailer'
  | 'returnTrailer'
  | 'changeTrailerLoadStatus'
  | 'markTrailerAvailable'
  | 'transferTrailer'
  | 'moveTrailer'
  | 'saveYardLayout'
  | 'createYardPosition'
  | 'renameYardPosition'
  | 'changeYardPositionType'
  | 'deleteYardPosition'
  | 'groupYardPositionsIntoRow'
  | 'removeYardPositionFromRow'
  | 'listUsers'
  | 'addUser'
  | 'changeUserRole'
  | 'disableUser'
  | 'enableUser'
  | 'resetUserPassword'
  | 'changeMyPassword'
  | 'createYardTask'
  | 'startYardTask'
  | 'declineYardTask'
  | 'cancelYardTask'
  | 'checkInTrailer'
  | 'checkOutTrailer'
  | 'bookDockSlot'
  | 'changeDockSlot'
  | 'cancelDockSlot'
  | 'markDockSlotNoShow'
  | 'setYardDwellLimits'
  | 'setCustomerTerms';

/** The signed-in account. */
export interface Account {
  uid: string;
  email: string;
}

export interface DataSource {
  /** Calls `listener` with every change of the sign-in state; returns the unsubscribe. */
  onAccountChange(listener: (account: Account | null) => void): () => void;
  /** One document's fields, or null when it does not exist. */
  readDocument(collection: DocumentCollection, id: string): Promise<DocumentFields | null>;
  /** Every document whose `organizationId` equals the given id, in the database's order. */
  queryOrganization(collection: OrganizationCollection, organizationId: string): Promise<StoredDocument[]>;
  /**
   * Up to `size` of the organization's activity records, newest first (by
   * `occurredAt`, records without it last; equal times by id, descending),
   * after the record `after` names when given.
   */
  readActivityPage(
    organizationId: string,
    size: number,
    after: ActivityCursor | null,
  ): Promise<StoredDocument[]>;
  /** Calls a callable with one request object and gives back the result's data. */
  call(name: CallableName, request?: Record<string, unknown>): Promise<unknown>;
  /** Forces a refresh of the signed-in account's ID token. */
  refreshToken(): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  /** Signs in with a custom token of the backend, replacing the sign-in of the same account. */
  signInWithToken?(token: string): Promise<void>;
  signOut(): Promise<void>;
  /** Background images in file storage; without it every layer is empty. */
  storage?: BackgroundStorage;
  /** The organization's change feed; without it the dashboard is not live. */
  liveFeed?: LiveFeedSource;
}

export const DataSourceContext = createContext<DataSource | null>(null);

export function useDataSource(): DataSource {
  const source = useContext(DataSourceContext);
  if (!source) throw new Error('The dashboard needs a data source.');
  return source;
}
