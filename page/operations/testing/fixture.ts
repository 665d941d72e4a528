// A small organization for dashboard tests.
//
// Yard N "North Yard" (primary): spots P-001 (TR-101 on it), P-002 and Dock 1
// (both open); trailers TR-101 (loaded, assigned to Acme, in the yard), TR-102
// (available, no spot) and TR-104 (loaded, shipped out); TR-103 was removed.
// Yard S "South Yard": spot S-01 with TR-201 (empty, assigned). Customers
// Acme Freight and Globex are offered; Initech was removed. One active
// driver. Activity: two records today, one yesterday, one on 12 Dec 2025.
import type { Account } from '../dataSource';
import { fakeCloud, profile, stored, type Collections } from './fakeCloud';

export const ACCOUNT: Account = { uid: 'u1', email: 'u1@example.com' };

/** A local time `dayOffset` days from today. */
export function localTime(dayOffset: number, hour: number, minute = 0): Date {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + dayOffset, hour, minute);
}

export function organization(role = 'admin'): Collections {
  return {
    users: [
      profile('u1', role, { displayName: 'Riley Ops', email: 'riley@example.com' }),
      stored('d1', { role: 'driver', active: true, name: 'Dee Driver' }),
    ],
    yards: [
      stored('S', { name: 'South Yard', mapAddress: 'South site' }),
      stored('N', { name: 'North Yard', isPrimary: true, address: '1 Dock Road' }),
      stored('X', { name: 'Closed Yard', active: false }),
    ],
    yardPositions: [
      stored('p1', { yardId: 'N', name: 'P-001', type: 'parking', occupiedByTrailerId: 't1' }),
      stored('p2', { yardId: 'N', name: 'P-002', type: 'parking' }),
      stored('p3', { yardId: 'N', name: 'Dock 1', type: 'dock' }),
      stored('s1', { yardId: 'S', name: 'S-01', type: 'parking', occupiedByTrailerId: 't3' }),
    ],
    trailers: [
      stored('t1', {
        unitNumber: 'TR-101',
        type: 'Dry van',
        year: 2019,
        make: 'Wabash',
        model: 'DuraPlate',
        status: 'loaded',
        positionId: 'p1',
        activeAssignmentId: 'a1',
      }),
      stored('t2', {
        unitNumber: 'TR-102',
        type: 'Reefer',
        status: 'available',
        yardId: 'N',
        licensePlate: 'KY-4471',
      }),
      stored('t3', { unitNumber: 'TR-201', status: 'empty', positionId: 's1', activeAssignmentId: 'a4' }),
      stored('t4', { unitNumber: 'TR-103', status: 'available', yardId: 'N', active: false }),
      stored('t5', {
        unitNumber: 'TR-104',
        status: 'loaded',
        yardId: 'N',
        activeAssignmentId: 'a2',
        notes: 'Seal 9921',
      }),
    ],
    trailerAssignments: [
      stored('a1', {
        status: 'active',
        assignedCustomerId: 'acme',
        assignedDriverId: 'd1',
        loadStatus: 'loaded',
        shippedAt: null,
      }),
      stored('a2', {
        status: 'active',
        assignedCustomerId: 'initech',
        assignedDriverId: 'd1',
        loadStatus: 'loaded',
      }),
      stored('a3', { status: 'returned', assignedCustomerId: 'globex' }),
      stored('a4', { status: 'active', assignedCustomerId: 'globex', shippedAt: null }),
    ],
    customers: [
      stored('globex', { name: 'Globex', active: true }),
      stored('initech', { name: 'Initech' }),
      stored('acme', { name: 'Acme Freight', active: true }),
    ],
    auditLogs: [
      stored('l1', {
        action: 'TRAILER_CREATED',
        actorDisplayName: 'Riley Ops',
        actorRole: 'admin',
        trailerUnitNumber: 'TR-102',
        occurredAt: localTime(0, 9, 5),
      }),
      stored('l2', {
        action: 'TRAILER_SHIPPED_OUT',
        actorEmail: 'sam@example.com',
        trailerUnitNumber: 'TR-104',
        customerName: 'Initech',
        occurredAt: localTime(0, 11, 30),
      }),
      stored('l3', {
        action: 'CUSTOMER_ADDED',
        actorDisplayName: 'Riley Ops',
        customerName: 'Globex',
        occurredAt: localTime(-1, 16, 0),
      }),
      stored('l4', {
        action: 'YARD_CREATED',
        actorDisplayName: 'Pat Owner',
        newValues: { name: 'South Yard' },
        occurredAt: new Date(2025, 11, 12, 8, 0),
      }),
    ],
  };
}

/** The test organization, signed in as u1 with the given role. */
export function signedInCloud(role = 'admin') {
  return fakeCloud(organization(role), ACCOUNT);
}
