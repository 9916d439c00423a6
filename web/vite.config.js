import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const webDir = (path) => fileURLToPath(new URL(path, import.meta.url));

// The native side names the panel bundle's files in its asset table and in the main window's
// page, so their names are fixed here instead of taking content hashes.
const PANEL_SCRIPT = 'assets/index-Dt83PbAI.js';
const fixedAssetNames = {
  'index.css': 'assets/index-CguRzqoC.css',
  'logo-wordmark.svg': 'assets/logo-wordmark-DIa9XW82.svg',
};

// The plain pages: pages/<name>.html is built with its modules (pages/<name>/) and served as
// /<name>.html, the address the native side opens.
const PAGES_DIR = 'pages/';
const pageInputs = Object.fromEntries(
  readdirSync(webDir(`./${PAGES_DIR}`))
    .filter((name) => name.endsWith('.html'))
    .map((name) => [name.slice(0, -'.html'.length), webDir(`./${PAGES_DIR}${name}`)]),
);

// Page scripts several pages load stay files of their own in public/, served at their addresses
// as they are; a page's modules import them by that address, so every page shares one copy and a
// page loads each once.
const SHARED_SCRIPTS = [
  'log', 'i18n', 'save-utils', 'zoom-pan', 'editor-shapes', 'toolbar-placement', 'window-pick', 'ocr-layer',
  'translate-layer',
];
const sharedScript = new RegExp(`^/(${SHARED_SCRIPTS.join('|')})\\.js$`);

// Vite names a page by its path below the project; the pages are served from the root.
function pagesAtRoot() {
  return {
    name: 'nimbrel-pages-at-root',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const [key, file] of Object.entries(bundle)) {
        if (file.type !== 'asset' || !key.startsWith(PAGES_DIR) || !key.endsWith('.html')) continue;
        delete bundle[key];
        this.emitFile({ type: 'asset', fileName: key.slice(PAGES_DIR.length), source: file.source });
      }
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [react(), pagesAtRoot()],
  base: '/',
  // The tests import the shared scripts as modules, which Vite refuses for files it serves from
  // public/; they reach them through the alias below instead.
  publicDir: mode === 'test' ? false : 'public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every file is served from the embedded table; data: URLs would only hide them in the bundle.
    assetsInlineLimit: 0,
    // WebKitGTK preloads modules itself; the polyfill would only be one more shared chunk.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: webDir('./index.html'), ...pageInputs },
      external: (id) => sharedScript.test(id),
      output: {
        entryFileNames: (chunk) => (chunk.name === 'index' ? PANEL_SCRIPT : 'assets/[name]-[hash].js'),
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) => fixedAssetNames[info.name] ?? 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.js'],
    // In the tests a page module's shared scripts are the files themselves.
    alias: [{ find: sharedScript, replacement: `${webDir('./public/')}$1.js` }],
  },
}));
