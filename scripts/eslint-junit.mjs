// ESLint formatter for the test command: the whole lint run as one JUnit test
// case, failed with every problem listed when there is any.
import { relative } from 'node:path';
import { junitCase } from './junit-case.mjs';

export default function junit(results, context) {
  const root = context?.cwd ?? process.cwd();
  const problems = results.flatMap((result) =>
    result.messages.map(
      (m) =>
        `${relative(root, result.filePath)}:${m.line ?? 0}:${m.column ?? 0} ${m.severity === 2 ? 'error' : 'warning'} ${m.message} (${m.ruleId ?? 'parse'})`,
    ),
  );
  return junitCase(
    'eslint',
    `page/ (${results.length} files)`,
    problems.length ? `${problems.length} problem(s)` : '',
    problems.join('\n'),
  );
}
