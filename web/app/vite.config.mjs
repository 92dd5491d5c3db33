// Builds one HTML entry per page folder of the interface. Hashed chunks go
// under "_next/static/", the one folder the server caches as immutable.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { icoFromPng, logoPng, projectIconPng } from './icons.mjs';
import { PAGE_FOLDERS } from './pages.mjs';
import { describeCycles } from './scripts/import-cycles.mjs';

const root = dirname(fileURLToPath(import.meta.url));

const input = {
  index: resolve(root, 'index.html'),
  'not-found': resolve(root, '404.html'),
  'not-found-folder': resolve(root, '404/index.html'),
};
for (const folder of PAGE_FOLDERS) input[folder.replace('/', '-')] = resolve(root, folder, 'index.html');

// The docsify theme opens with an @import of its web fonts from Google; the
// interface never asks another host for anything, so that rule is dropped and
// the theme's own font stack applies.
function withoutRemoteImports(css) {
  return css.replace(/@import\s+url\(\s*["']?(?:https?:)?\/\/[^)]*\)\s*;?/g, '');
}

// Icons drawn by icons.mjs, and the documentation preview's viewer taken
// from the docsify package with its licence.
function generatedFiles() {
  const lib = resolve(root, 'node_modules/docsify');
  const files = [
    ['docsify/docsify.min.js', 'lib/docsify.min.js'],
    ['docsify/vue.css', 'lib/themes/vue.css'],
    ['docsify/LICENSE.docsify', 'LICENSE'],
  ];
  return {
    name: 'qorva-generated-files',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'images/logo.png', source: logoPng(128) });
      this.emitFile({ type: 'asset', fileName: 'images/project-icon.png', source: projectIconPng(128) });
      // Two names, one icon: "favicon-v6.ico" is the name a cached old icon cannot shadow.
      const icon = icoFromPng(logoPng(32), 32);
      for (const fileName of ['favicon.ico', 'favicon-v6.ico']) this.emitFile({ type: 'asset', fileName, source: icon });
      for (const [fileName, source] of files) {
        let bytes = readFileSync(resolve(lib, source));
        if (fileName.endsWith('.css')) bytes = withoutRemoteImports(bytes.toString('utf8'));
        this.emitFile({ type: 'asset', fileName, source: bytes });
      }
    },
  };
}

// A circle among the modules stops the build: the files on it can no longer
// be changed or loaded one without the other.
function noImportCycles() {
  return {
    name: 'qorva-no-import-cycles',
    buildStart() {
      const cycles = describeCycles(resolve(root, 'src'));
      if (cycles.length) this.error(`import circles in src/:\n${cycles.join('\n')}`);
    },
  };
}

const chunkName = '_next/static/chunks/[name]-[hash]';

export default defineConfig({
  root,
  base: '/',
  publicDir: false,
  logLevel: 'warn',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.QORVA_UI_OUT_DIR || resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2020',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input,
      output: {
        entryFileNames: `${chunkName}.js`,
        chunkFileNames: `${chunkName}.js`,
        assetFileNames: `${chunkName}[extname]`,
      },
    },
  },
  plugins: [noImportCycles(), generatedFiles()],
});
