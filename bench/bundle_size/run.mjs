// The main script's size beside its floor, both built in this run: the page
// as shipped, and a page that imports the same Firebase SDK functions and
// React and renders nothing. The floor's imports are read from the page's
// own sources, so it follows what the page uses.
//   node bench/bundle_size/run.mjs [--runs N]
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import react from '@vitejs/plugin-react';
import { build } from 'vite';

const root = fileURLToPath(new URL('../..', import.meta.url));
const pageDir = join(root, 'page');
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 1;

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return ['e2e', 'testing'].includes(entry.name) ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$|\.d\.ts$/.test(entry.name) ? [path] : [];
  });
}

/** Every value the page imports by name from the SDK (loaded at start, not through import()). */
function sdkImports() {
  const byModule = new Map();
  for (const file of sourceFiles(pageDir)) {
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(/^import\s+\{([^}]*)\}\s+from\s+'(firebase\/[a-z/]+)';/gm)) {
      const names = byModule.get(match[2]) ?? new Set();
      for (const part of match[1].split(',')) {
        const name = part.trim();
        if (name && !name.startsWith('type ')) names.add(name.split(/\s+as\s+/)[0]);
      }
      byModule.set(match[2], names);
    }
  }
  return byModule;
}

function floorEntry(byModule) {
  const lines = [];
  const kept = [];
  let n = 0;
  for (const [module, names] of [...byModule].sort()) {
    const locals = [...names].sort().map((name) => [name, `v${n++}`]);
    lines.push(
      `import { ${locals.map(([name, local]) => `${name} as ${local}`).join(', ')} } from '${module}';`,
    );
    kept.push(...locals.map(([, local]) => local));
  }
  lines.push(`import { createRoot } from 'react-dom/client';`);
  lines.push(`import { useState } from 'react';`);
  lines.push(`(globalThis as Record<string, unknown>).__kept = [${kept.join(', ')}, useState];`);
  lines.push(`createRoot(document.getElementById('root')!).render(null);`);
  return lines.join('\n') + '\n';
}

/** The entry script with the chunks it imports at start (modulepreload links), as one. */
function mainScript(outDir) {
  const html = readFileSync(join(outDir, 'index.html'), 'utf8');
  const src = /<script type="module"[^>]*src="\.\/([^"]+)"/.exec(html)?.[1];
  if (!src) throw new Error(`no module script in ${outDir}/index.html`);
  const preloaded = [...html.matchAll(/<link rel="modulepreload"[^>]*href="\.\/([^"]+)"/g)].map((m) => m[1]);
  const names = [src, ...preloaded];
  return {
    name: names.join(' + '),
    names,
    bytes: Buffer.concat(names.map((name) => readFileSync(join(outDir, name)))),
  };
}

const sizes = (bytes) => ({
  raw: bytes.length,
  gzip: gzipSync(bytes).length,
  brotli: brotliCompressSync(bytes).length,
});
const fmt = (n) => n.toLocaleString('en-US');

const work = mkdtempSync(join(tmpdir(), 'trellik-bench-bundle-'));
// Inside the repository, so that the floor's imports resolve to the same node_modules.
const floorDir = mkdtempSync(join(root, 'bench', 'bundle_size', 'floor-'));
try {
  const imports = sdkImports();
  writeFileSync(join(floorDir, 'main.tsx'), floorEntry(imports));
  writeFileSync(
    join(floorDir, 'index.html'),
    '<!doctype html><html><body><div id="root"></div><script type="module" src="./main.tsx"></script></body></html>\n',
  );
  process.chdir(root);
  const ratios = [];
  for (let run = 0; run < runs; run++) {
    const pageOut = join(work, 'page');
    const floorOut = join(work, 'floor');
    await build({
      configFile: join(root, 'vite.config.ts'),
      logLevel: 'error',
      build: { outDir: pageOut, emptyOutDir: true },
    });
    await build({
      configFile: false,
      root: floorDir,
      base: './',
      logLevel: 'error',
      plugins: [react()],
      build: { outDir: floorOut, emptyOutDir: true, license: { fileName: 'licenses.txt' } },
    });
    const page = mainScript(pageOut);
    const floor = mainScript(floorOut);
    const p = sizes(page.bytes);
    const f = sizes(floor.bytes);
    ratios.push(p.brotli / f.brotli);
    if (run === 0) {
      console.log(
        `floor imports: ${[...imports].map(([m, names]) => `${m} (${names.size})`).join(', ')}, react, react-dom/client`,
      );
      console.log(
        `main script ${page.name}: ${fmt(p.raw)} bytes, gzip ${fmt(p.gzip)}, brotli ${fmt(p.brotli)}`,
      );
      console.log(
        `floor page  ${floor.name}: ${fmt(f.raw)} bytes, gzip ${fmt(f.gzip)}, brotli ${fmt(f.brotli)}`,
      );
      const chunks = readdirSync(join(pageOut, 'assets')).filter(
        (file) => file.endsWith('.js') && !page.names.includes(`assets/${file}`),
      );
      for (const chunk of chunks.sort()) {
        const s = sizes(readFileSync(join(pageOut, 'assets', chunk)));
        console.log(
          `  chunk ${relative('', chunk).padEnd(40)} ${fmt(s.raw).padStart(9)} bytes, brotli ${fmt(s.brotli).padStart(8)}`,
        );
      }
    }
  }
  ratios.sort((a, b) => a - b);
  console.log(
    `main script brotli / floor brotli: ${ratios[Math.floor(ratios.length / 2)].toFixed(3)}× (range ${ratios[0].toFixed(3)}–${ratios.at(-1).toFixed(3)} over ${runs} build${runs === 1 ? '' : 's'}); target ≤ 1.2×`,
  );
} finally {
  rmSync(work, { recursive: true, force: true });
  rmSync(floorDir, { recursive: true, force: true });
}
