// Adds up the JUnit reports of every suite and prints one closing line,
// "N passed, N failed" (", N skipped" when any were skipped). Exits non-zero
// when a test failed or a suite failed without a report of its failure.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, ...failedSuites] = process.argv.slice(2);
let passed = 0,
  failed = 0,
  skipped = 0;
for (const file of readdirSync(dir)
  .filter((f) => f.endsWith('.xml'))
  .sort()) {
  const xml = readFileSync(join(dir, file), 'utf8');
  for (const m of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[2] ?? '';
    if (/<(failure|error)\b/.test(body)) failed++;
    else if (/<skipped\b/.test(body) || /\bstatus="(notrun|skipped|disabled)"/.test(m[0])) skipped++;
    else passed++;
  }
}
for (const s of failedSuites) console.log(`suite failed: ${s}`);
console.log(`${passed} passed, ${failed} failed` + (skipped ? `, ${skipped} skipped` : ''));
process.exit(failed > 0 || failedSuites.length > 0 ? 1 : 0);
