// Builds the page from page/ into dist-native/, which the desktop program
// embeds as its page bundle. Asset names carry a content hash; the entry
// document refers to them relatively ("./assets/…").
import { readFileSync } from 'node:fs';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The product's one version number is set in the top CMakeLists.txt, which
// the desktop program and the server are built with too.
const cmakeProject = /project\(trellik VERSION (\d+\.\d+\.\d+)/.exec(
  readFileSync(new URL('./CMakeLists.txt', import.meta.url), 'utf8'),
);
if (!cmakeProject) throw new Error('CMakeLists.txt names no project(trellik VERSION x.y.z)');

// In the dev server only (`npm run dev`), a stand-in for the desktop
// program's installed-app flag and native commands runs before the page.
const devNativeStandIn: Plugin = {
  name: 'trellik-dev-native-stand-in',
  apply: 'serve',
  transformIndexHtml: () => [
    { tag: 'script', attrs: { type: 'module', src: '/dev/nativeStandIn.ts' }, injectTo: 'head-prepend' },
  ],
};

export default defineConfig({
  root: 'page',
  base: './',
  plugins: [react(), devNativeStandIn],
  define: { __TRELLIK_VERSION__: JSON.stringify(cmakeProject[1]) },
  // Workers are modules, so that the Excel worker loads its writer as a chunk.
  worker: { format: 'es' },
  build: {
    outDir: '../dist-native',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Licence comments go to a separate file, keeping the main script lean.
    license: { fileName: 'licenses.txt' },
  },
  test: {
    root: '.',
    environment: 'jsdom',
    include: ['page/**/*.test.{ts,tsx}'],
    setupFiles: ['page/test-setup.ts'],
    // Screen tests render whole dashboards; on a busy 2-core machine one can
    // take several seconds, so a slow run is not mistaken for a failure.
    testTimeout: 30_000,
  },
});
