// The dashboard's derived computations, timed: from the organization's
// documents to the lists the session holds, from those lists to the first
// complete render model, and one keystroke in the activity search. Runs the
// same in Node and in the browser harness.
import {
  activityEntries,
  filterActivity,
  groupByDay,
  NO_ACTIVITY_FILTERS,
  sortActivity,
} from '../../page/operations/activity';
import { sortCustomers } from '../../page/operations/customers';
import { buildDashboardModel } from '../../page/operations/dashboardModel';
import { driverList } from '../../page/operations/dataModel';
import {
  readAssignment,
  readAuditLog,
  readCustomer,
  readTrailer,
  readUserProfile,
  readYard,
} from '../../page/operations/records';
import { pickCurrentYard, sortYards } from '../../page/operations/yards';
import { readPosition } from '../../page/map/layoutModel';
import type { Collections } from '../../page/operations/testing/fakeCloud';

export interface Figure {
  name: string;
  /** Milliseconds. */
  median: number;
  max: number;
  target?: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function figure(name: string, samples: number[], target?: number): Figure {
  return { name, median: median(samples), max: Math.max(...samples), target };
}

/** The lists as the session holds them after reading the documents. */
export function readLists(collections: Collections) {
  const yards = sortYards((collections.yards ?? []).map(readYard));
  return {
    yards,
    currentYardId: pickCurrentYard(yards, ''),
    trailers: (collections.trailers ?? []).map(readTrailer).filter((trailer) => trailer.active),
    positions: (collections.yardPositions ?? []).map(readPosition),
    assignments: (collections.trailerAssignments ?? []).map(readAssignment),
    customers: sortCustomers((collections.customers ?? []).map(readCustomer)),
    drivers: driverList((collections.users ?? []).map(readUserProfile)),
    activity: sortActivity((collections.auditLogs ?? []).map(readAuditLog)),
  };
}

/** Prefixes typed one key at a time: a trailer number, then a word of the summaries. */
export const KEYSTROKES = [
  't',
  'tr',
  'tr-',
  'tr-1',
  'tr-12',
  'tr-123',
  'tr-1234',
  's',
  'sh',
  'shi',
  'ship',
  'shipped',
];

export function measureModel(collections: Collections, runs = 7): Figure[] {
  const read: number[] = [];
  const model: number[] = [];
  const total: number[] = [];
  const keystroke: number[] = [];
  for (let run = 0; run < runs; run += 1) {
    const started = performance.now();
    const lists = readLists(collections);
    const listed = performance.now();
    const built = buildDashboardModel(lists, lists.currentYardId);
    const done = performance.now();
    read.push(listed - started);
    model.push(done - listed);
    total.push(done - started);

    const entries = activityEntries(lists.activity);
    for (const search of KEYSTROKES) {
      const before = performance.now();
      groupByDay(filterActivity(entries, { ...NO_ACTIVITY_FILTERS, search }));
      keystroke.push(performance.now() - before);
    }
    if (built.activity.length !== lists.activity.length) throw new Error('The model lost activity records.');
  }
  return [
    figure('documents to held lists', read),
    figure('held lists to render model', model),
    figure('documents to first complete render model', total, 1500),
    figure('activity search, one keystroke (100,000 records)', keystroke, 50),
  ];
}
