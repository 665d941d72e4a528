// Runs the reports benchmark in Node (the TypeScript sources compiled by
// Vite), then builds the page to report the size of the XLSX writer's chunk.
//   node bench/reports/run.mjs [--no-chunk]
import { readdirSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { build, createServer } from 'vite';
import { formatFigures } from '../dashboard/measure.format.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const root = fileURLToPath(new URL('../..', import.meta.url));

const server = await createServer({
  configFile: false,
  root,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
});
try {
  const { run } = await server.ssrLoadModule(`${here}reports.bench.ts`);
  const { title, figures } = await run();
  console.log(formatFigures(title, figures));
} finally {
  await server.close();
}

if (!process.argv.includes('--no-chunk')) {
  // The page as shipped: the writer must be a chunk of its own, not in the main script.
  const outDir = mkdtempSync(join(tmpdir(), 'trellik-bench-reports-'));
  try {
    process.chdir(root);
    await build({
      configFile: join(root, 'vite.config.ts'),
      logLevel: 'error',
      build: { outDir, emptyOutDir: true },
    });
    const assets = join(outDir, 'assets');
    const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
    for (const name of readdirSync(assets).filter((file) => file.endsWith('.js'))) {
      const bytes = readFileSync(join(assets, name));
      const label = /exceljs/i.test(name) ? 'XLSX writer chunk' : 'script';
      console.log(
        `  ${label.padEnd(18)} ${name.padEnd(34)} ${kib(bytes.length).padStart(11)}  gzip ${kib(gzipSync(bytes).length).padStart(10)}  brotli ${kib(brotliCompressSync(bytes).length).padStart(10)}`,
      );
    }
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}
