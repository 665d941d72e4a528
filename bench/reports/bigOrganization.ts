// The big organization of the dashboard benchmark as the reports see it:
// with the organization document, and dwell data (an open stay for every
// trailer, a start on every active assignment, terms on every customer).
import { BENCH_ORG, generateOrganization } from '../dashboard/organization';

export { BENCH_ORG };

export function reportsOrganization(now = Date.now()): ReturnType<typeof generateOrganization> {
  const collections = generateOrganization();
  collections.organizations = [{ id: BENCH_ORG, data: { name: 'Benchmark Freight' } }];
  addDwell(collections, now);
  return collections;
}

/**
 * Dwell data on the big organization: an open stay for every trailer that is
 * not removed (0 to 20 days ago), a start on every active assignment, and
 * free time and a rate on every customer.
 */
function addDwell(collections: ReturnType<typeof generateOrganization>, now: number): void {
  const day = 24 * 3_600_000;
  collections.yardVisits = (collections.trailers ?? []).map((trailer, i) => ({
    id: `visit-${i}`,
    data: {
      organizationId: BENCH_ORG,
      trailerId: trailer.id,
      yardId: String(trailer.data.yardId ?? `yard-${i % 4}`),
      arrivedAt: new Date(now - ((i * 7919) % (20 * day))),
      departedAt: null,
    },
  }));
  for (const [i, assignment] of (collections.trailerAssignments ?? []).entries()) {
    assignment.data.assignedAt = new Date(now - ((i * 104729) % (10 * day)));
  }
  for (const [i, customer] of (collections.customers ?? []).entries()) {
    customer.data.freeTimeHours = 24 + (i % 3) * 24;
    customer.data.detentionRateCents = 5000 + (i % 7) * 125;
  }
}
