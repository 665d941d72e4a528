// ESLint formatter for the test command: the whole lint run as one JUnit test
// case, failed with every problem listed when there is any, so that
// count-results.mjs counts the linter as one suite among the others.
import { relative } from 'node:path';

const escape = (text) =>
  text.replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);

export default function junit(results, context) {
  const root = context?.cwd ?? process.cwd();
  const problems = results.flatMap((result) =>
    result.messages.map(
      (m) => `${relative(root, result.filePath)}:${m.line ?? 0}:${m.column ?? 0} ${m.severity === 2 ? 'error' : 'warning'} ${m.message} (${m.ruleId ?? 'parse'})`,
    ),
  );
  const failure = problems.length
    ? `<failure message="${problems.length} problem(s)">${escape(problems.join('\n'))}</failure>`
    : '';
  return [
    '<?xml version="1.0" encoding="utf-8"?>',
    `<testsuites><testsuite name="eslint" tests="1" failures="${problems.length ? 1 : 0}">`,
    `<testcase classname="eslint" name="page/ (${results.length} files)">${failure}</testcase>`,
    '</testsuite></testsuites>',
    '',
  ].join('\n');
}
