// A large organization for the dashboard benchmark, made the same way every
// run (seeded random numbers): yards with their positions, trailers on spots
// and without, assignments in every state, customers (some removed) and a
// year of activity records of every known type.
import { ACTIVITY_TYPES } from '../../page/operations/activity';
import type { Collections } from '../../page/operations/testing/fakeCloud';
import type { StoredDocument } from '../../page/operations/records';

export interface OrganizationSize {
  yards: number;
  positions: number;
  trailers: number;
  assignments: number;
  customers: number;
  activity: number;
}

export const BENCH_SIZE: OrganizationSize = {
  yards: 4,
  positions: 10_000,
  trailers: 5_000,
  assignments: 5_000,
  customers: 1_000,
  activity: 100_000,
};

export const BENCH_ORG = 'org-bench';

/** mulberry32: small, fast and good enough to spread test data. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = [
  'North',
  'Harbor',
  'Summit',
  'Prairie',
  'Atlas',
  'Cedar',
  'Delta',
  'Granite',
  'Lakeside',
  'Pioneer',
];
const KINDS = ['Freight', 'Logistics', 'Foods', 'Supply', 'Steel', 'Paper', 'Retail', 'Chemicals'];
const TYPES = ['Dry van', 'Refrigerated', 'Flatbed', 'Reefer 53', 'Tanker', 'Container'];
const MAKES = ['Wabash', 'Utility', 'Great Dane', 'Hyundai', 'Stoughton'];

export function generateOrganization(size: OrganizationSize = BENCH_SIZE, now = Date.now()): Collections {
  const next = random(20251212);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
  const doc = (id: string, data: Record<string, unknown>): StoredDocument => ({
    id,
    data: { organizationId: BENCH_ORG, ...data },
  });

  const yards = Array.from({ length: size.yards }, (_, i) =>
    doc(`yard-${i}`, {
      name: `${WORDS[i % WORDS.length]} Yard`,
      address: `${100 + i} Terminal Way`,
      isPrimary: i === 0,
    }),
  );

  const positions = Array.from({ length: size.positions }, (_, i) => {
    const yardId = `yard-${i % size.yards}`;
    const dock = i % 25 === 0;
    return doc(`pos-${i}`, {
      yardId,
      name: dock ? `Dock ${i}` : `P-${String(i).padStart(5, '0')}`,
      type: dock ? 'dock' : 'parking',
      layoutX: (i % 40) * 60,
      layoutY: Math.floor(i / 40) * 8,
      layoutWidth: 50,
      layoutHeight: 120,
      layoutRotation: 0,
    });
  });

  const customers = Array.from({ length: size.customers }, (_, i) =>
    doc(`cust-${i}`, { name: `${pick(WORDS)} ${pick(KINDS)} ${i}`, active: i % 10 !== 0 }),
  );

  const assignments: StoredDocument[] = [];
  const trailers = Array.from({ length: size.trailers }, (_, i) => {
    const data: Record<string, unknown> = {
      unitNumber: `TR-${1000 + i}`,
      type: pick(TYPES),
      year: 2005 + (i % 20),
      make: pick(MAKES),
      model: `M${i % 30}`,
      vin: `1JJV${String(i).padStart(9, '0')}`,
      licensePlate: `KY-${String(i).padStart(5, '0')}`,
      status: pick(['available', 'empty', 'loaded']),
      loadStatus: pick(['empty', 'loaded']),
    };
    // Two of every three trailers stand on a spot; the others carry their yard.
    if (i % 3 !== 2 && i * 2 < size.positions) {
      data.positionId = `pos-${i * 2}`;
      positions[i * 2].data.occupiedByTrailerId = `trl-${i}`;
    } else {
      data.yardId = `yard-${i % size.yards}`;
    }
    if (i % 8 === 0) data.notes = `Check seal ${i}\nReefer set to 34F`;
    if (assignments.length < size.assignments && i % 2 === 0) {
      const id = `asg-${assignments.length}`;
      const open = assignments.length % 3 !== 0;
      assignments.push(
        doc(id, {
          status: open ? 'active' : 'returned',
          assignedCustomerId: `cust-${Math.floor(next() * size.customers)}`,
          assignedDriverId: `drv-${i % 12}`,
          loadStatus: 'loaded',
          notes: `Load ${i}`,
          ...(i % 4 === 0 ? { shippedAt: null } : {}),
        }),
      );
      if (open) data.activeAssignmentId = id;
    }
    return doc(`trl-${i}`, data);
  });
  while (assignments.length < size.assignments) {
    assignments.push(doc(`asg-${assignments.length}`, { status: 'returned', assignedCustomerId: 'cust-1' }));
  }

  const year = 365 * 24 * 3600 * 1000;
  const auditLogs = Array.from({ length: size.activity }, (_, i) => {
    const type = ACTIVITY_TYPES[i % ACTIVITY_TYPES.length];
    const millis = now - Math.floor(next() * year);
    return doc(`log-${i}`, {
      action: type.code,
      actorDisplayName: `${pick(WORDS)} Operator`,
      actorEmail: `user${i % 40}@example.com`,
      actorRole: pick(['admin', 'switcher_driver', 'system_owner']),
      trailerId: `trl-${i % size.trailers}`,
      trailerUnitNumber: `TR-${1000 + (i % size.trailers)}`,
      customerName: i % 2 ? `${pick(WORDS)} ${pick(KINDS)}` : '',
      driverName: 'Dee Driver',
      fromPositionName: `P-${String(i % 900).padStart(5, '0')}`,
      toPositionName: `P-${String((i * 7) % 900).padStart(5, '0')}`,
      newValues: { name: 'P-00012', loadStatus: 'loaded', yardName: 'Harbor Yard' },
      oldValues: { yardName: 'North Yard' },
      occurredAt: { seconds: Math.floor(millis / 1000), nanoseconds: (millis % 1000) * 1e6 },
    });
  });

  const users = [
    doc('bench-admin', {
      role: 'system_owner',
      displayName: 'Bench Owner',
      email: 'owner@example.com',
      active: true,
    }),
    ...Array.from({ length: 12 }, (_, i) =>
      doc(`drv-${i}`, { role: 'driver', name: `Driver ${i}`, active: true }),
    ),
  ];

  return {
    yards,
    yardPositions: positions,
    trailers,
    trailerAssignments: assignments,
    customers,
    auditLogs,
    users,
  };
}
