import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The native side names the panel bundle's files in its asset table and in the main window's
// page, so their names are fixed here instead of taking content hashes.
const fixedAssetNames = {
  'index.css': 'assets/index-CguRzqoC.css',
  'logo-wordmark.svg': 'assets/logo-wordmark-DIa9XW82.svg',
};

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every file is served from the embedded table; data: URLs would only hide them in the bundle.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-Dt83PbAI.js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) => fixedAssetNames[info.name] ?? 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.js'],
  },
});
