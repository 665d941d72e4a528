// Builds the tablet shell from page/tablet/ into dist-tablet/: the shell
// script that the entry document served under /app/ loads before the page,
// the service worker, the web app manifest and the icons. trellik-server
// serves it beside the page build (dist-native/) with --tablet-shell.
import { readFileSync } from 'node:fs';
import { defineConfig, type Plugin } from 'vite';

const icon = (name: string) => readFileSync(new URL(`./src/shell/resources/${name}`, import.meta.url));

// The manifest and icons are emitted with the build, so one folder holds the shell.
function manifestAndIcons(): Plugin {
  return {
    name: 'trellik-tablet-manifest',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'icons/trellik.svg', source: icon('trellik.svg') });
      this.emitFile({ type: 'asset', fileName: 'icons/trellik-256.png', source: icon('trellik.png') });
      const manifest = {
        name: 'Trellik',
        short_name: 'Trellik',
        description: 'The yard map and trailer moves for switcher drivers.',
        start_url: './',
        scope: './',
        display: 'standalone',
        orientation: 'any',
        background_color: '#f4f1e8',
        theme_color: '#1d4e5f',
        icons: [
          { src: 'icons/trellik.svg', sizes: 'any', type: 'image/svg+xml', purpose: 'any' },
          { src: 'icons/trellik-256.png', sizes: '256x256', type: 'image/png', purpose: 'any' },
        ],
      };
      this.emitFile({
        type: 'asset',
        fileName: 'manifest.webmanifest',
        source: `${JSON.stringify(manifest, null, 2)}\n`,
      });
    },
  };
}

export default defineConfig({
  root: 'page/tablet',
  base: './',
  publicDir: false,
  plugins: [manifestAndIcons()],
  build: {
    outDir: '../../dist-tablet',
    emptyOutDir: true,
    modulePreload: false,
    rollupOptions: {
      input: {
        'tablet-shell': 'page/tablet/tabletShell.ts',
        'service-worker': 'page/tablet/serviceWorker.ts',
      },
      output: {
        entryFileNames: '[name].js',
        chunkFileNames: 'assets/tablet-[name]-[hash].js',
      },
    },
  },
});
