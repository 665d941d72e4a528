// Runs the dashboard benchmark: in Node, and in Chromium when asked for with
// --chromium; with --screenshots DIR it only saves screenshots of the
// dashboard in both themes. The TypeScript sources are compiled by Vite.
//   node bench/dashboard/run.mjs [--chromium] [--screenshots DIR]
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { formatFigures } from './measure.format.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const root = fileURLToPath(new URL('../..', import.meta.url));

const shots = process.argv.indexOf('--screenshots');
if (shots > 0) {
  const { screenshots } = await import('./chromium.mjs');
  for (const file of await screenshots(process.argv[shots + 1] ?? '.')) console.log(file);
  process.exit(0);
}

const server = await createServer({
  configFile: false,
  root,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
});
try {
  const { run } = await server.ssrLoadModule(`${here}node.bench.ts`);
  const { title, figures } = run();
  console.log(formatFigures(title, figures));
} finally {
  await server.close();
}

if (process.argv.includes('--chromium')) {
  const { runInChromium } = await import('./chromium.mjs');
  console.log(await runInChromium());
}
