// What the dashboard shows, computed from the lists and the current yard:
// the current yard's trailers and positions, the summary counts, the two
// trailer groups of the Yard tab, the trailer list's rows, the offered
// customers and the activity entries. The views compute each piece with the
// functions below when its inputs change; `buildDashboardModel` runs them
// all at once for a first complete render (and for the benchmark).
import { positionsOfYard, type YardPosition } from '../map/layoutModel';
import {
  activityEntries,
  filterActivity,
  groupByDay,
  NO_ACTIVITY_FILTERS,
  type ActivityDay,
  type ActivityEntry,
} from './activity';
import { activeCustomers } from './customers';
import {
  indexOrganization,
  isShippedOut,
  summaryCounts,
  trailersOfYard,
  type OrganizationIndex,
  type OrganizationLists,
  type SummaryCounts,
} from './dataModel';
import type { AuditLog, Customer, Trailer, Yard } from './records';
import { trailerRows, typeSuggestions, type TrailerRow } from './trailerList';

export interface YardView {
  index: OrganizationIndex;
  currentYard: Yard | undefined;
  yardPositions: YardPosition[];
  yardPositionsById: Map<string, YardPosition>;
  /** The current yard's trailers, in list order. */
  yardTrailers: Trailer[];
  counts: SummaryCounts;
}

export function yardView(lists: OrganizationLists, currentYardId: string): YardView {
  const index = indexOrganization(lists);
  const yardPositions = positionsOfYard(lists.positions, currentYardId);
  const yardPositionsById = new Map<string, YardPosition>();
  for (const position of yardPositions)
    if (!yardPositionsById.has(position.id)) yardPositionsById.set(position.id, position);
  const yardTrailers = trailersOfYard(lists.trailers, currentYardId, index);
  return {
    index,
    currentYard: lists.yards.find((yard) => yard.id === currentYardId),
    yardPositions,
    yardPositionsById,
    yardTrailers,
    counts: summaryCounts(yardTrailers, lists.assignments, yardPositions),
  };
}

export interface TrailerGroups {
  inYard: Trailer[];
  shippedOut: Trailer[];
}

/** The Yard tab's two groups, each in list order. */
export function trailerGroups(yardTrailers: readonly Trailer[], index: OrganizationIndex): TrailerGroups {
  const groups: TrailerGroups = { inYard: [], shippedOut: [] };
  for (const trailer of yardTrailers)
    (isShippedOut(trailer, index) ? groups.shippedOut : groups.inYard).push(trailer);
  return groups;
}

export interface DashboardModel extends YardView {
  groups: TrailerGroups;
  trailerRows: TrailerRow[];
  typeSuggestions: string[];
  activeCustomers: Customer[];
  activity: ActivityEntry[];
  activityDays: ActivityDay[];
}

/** Everything the dashboard's first render needs, with no filter set, from the lists as the session holds them. */
export function buildDashboardModel(
  lists: OrganizationLists & { activity: readonly AuditLog[] },
  currentYardId: string,
): DashboardModel {
  const view = yardView(lists, currentYardId);
  const activity = activityEntries(lists.activity);
  return {
    ...view,
    groups: trailerGroups(view.yardTrailers, view.index),
    trailerRows: trailerRows(view.yardTrailers, view.yardPositionsById, view.index),
    typeSuggestions: typeSuggestions(view.yardTrailers),
    activeCustomers: activeCustomers(lists.customers),
    activity,
    activityDays: groupByDay(filterActivity(activity, NO_ACTIVITY_FILTERS)),
  };
}
