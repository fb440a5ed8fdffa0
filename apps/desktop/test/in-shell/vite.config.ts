import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const here = import.meta.dirname;

// The in-shell test page: the shared `*.shell.test.ts` suites, bundled with `vitest` replaced by a
// small runner, for the native test host to load under the release content security policy; and the page
// of the host's second window, which the two-window checks drive from the test page; and the page of one
// device of the two-namespace LAN check.
export default defineConfig({
  root: here,
  base: './',
  resolve: { alias: { vitest: resolve(here, 'vitest-shim.ts') } },
  define: { 'process.env': '{}' },
  build: {
    outDir: process.env.VONDO_PAGE_TESTS_OUT ?? resolve(here, '../../../../build/page-tests'),
    emptyOutDir: true,
    target: 'es2022',
    minify: false,
    rollupOptions: {
      input: { index: resolve(here, 'index.html'), bench: resolve(here, 'bench.html'), peer: resolve(here, 'peer.html'), lan: resolve(here, 'lan.html') },
    },
  },
});
