// Record builders for tests: each goes through the real reader, so a test
// states only the stored fields it is about and the absent-field rules apply.
import { readPosition, type YardPosition } from '../../map/layoutModel';
import {
  readAssignment,
  readAuditLog,
  readCustomer,
  readTrailer,
  readUserProfile,
  readYard,
  type AuditLog,
  type Customer,
  type DocumentFields,
  type Trailer,
  type TrailerAssignment,
  type UserProfile,
  type Yard,
} from '../records';

export const yard = (id: string, data: DocumentFields = {}): Yard => readYard({ id, data });
export const trailer = (id: string, data: DocumentFields = {}): Trailer => readTrailer({ id, data });
export const position = (id: string, data: DocumentFields = {}): YardPosition => readPosition({ id, data });
export const assignment = (id: string, data: DocumentFields = {}): TrailerAssignment =>
  readAssignment({ id, data });
export const customer = (id: string, data: DocumentFields = {}): Customer => readCustomer({ id, data });
export const user = (id: string, data: DocumentFields = {}): UserProfile => readUserProfile({ id, data });
export const auditLog = (id: string, data: DocumentFields = {}): AuditLog => readAuditLog({ id, data });
