// Reads the report snapshot: the organization's seven collections and its
// document, all eight reads at once. Any failed read fails the whole load,
// so a report never mixes a partial snapshot with a complete one.
import type { DataSource } from '../operations/dataSource';
import type { ReportData } from './reportModel';

export async function loadReportData(source: DataSource, organizationId: string): Promise<ReportData> {
  const query = (name: Parameters<DataSource['queryOrganization']>[0]) => source.queryOrganization(name, organizationId);
  const [trailers, positions, assignments, customers, yards, events, visits, organization, dockSlots, tasks] = await Promise.all([
    query('trailers'),
    query('yardPositions'),
    query('trailerAssignments'),
    query('customers'),
    query('yards'),
    query('auditLogs'),
    query('yardVisits'),
    source.readDocument('organizations', organizationId),
    query('dockAppointments'),
    query('yardTasks'),
  ]);
  return { trailers, positions, assignments, customers, yards, events, visits, dockSlots, tasks, organization: organization ?? {}, generated: new Date() };
}
