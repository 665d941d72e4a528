// A linter's whole run as one JUnit test case, failed with its findings when
// there are any, so that count-results.mjs counts each linter as one suite.
// As a command: node scripts/junit-case.mjs OUT SUITE CASE [FAILURE FINDINGS_FILE]
// writes OUT; the case fails when FAILURE (the one-line message) is given.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const escape = (text) =>
  text.replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);

/** The report's text: `failure` is the one-line message, `findings` the details (both empty when it passed). */
export function junitCase(suite, name, failure = '', findings = '') {
  const body = failure ? `<failure message="${escape(failure)}">${escape(findings)}</failure>` : '';
  return [
    '<?xml version="1.0" encoding="utf-8"?>',
    `<testsuites><testsuite name="${escape(suite)}" tests="1" failures="${failure ? 1 : 0}">`,
    `<testcase classname="${escape(suite)}" name="${escape(name)}">${body}</testcase>`,
    '</testsuite></testsuites>',
    '',
  ].join('\n');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [out, suite, name, failure = '', findingsFile] = process.argv.slice(2);
  const findings = failure && findingsFile ? readFileSync(findingsFile, 'utf8') : '';
  writeFileSync(out, junitCase(suite, name, failure, findings));
}
