// The dashboard benchmark in Node: the figures of repeated runs over the
// large organization.
import { measureModel, type Figure } from './measure';
import { BENCH_SIZE, generateOrganization } from './organization';

export function run(): { title: string; figures: Figure[] } {
  const size = Object.entries(BENCH_SIZE)
    .map(([name, count]) => `${count.toLocaleString('en-US')} ${name}`)
    .join(', ');
  return {
    title: `Dashboard in Node ${process.version} (${size}; 7 runs)`,
    figures: measureModel(generateOrganization()),
  };
}
