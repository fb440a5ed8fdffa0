// Builds a benchmark page (one script module, its styles and `bench.html`) into a directory, for the
// in-shell benchmark host (bench/in_shell.cpp) or a Chromium tab to serve as its page.
import { readdirSync, writeFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { build } from 'vite';

const root = resolve(import.meta.dirname, '..');

export async function buildBenchPage(entry: string, outDir: string, title: string): Promise<void> {
  const script = `${basename(entry, '.ts')}.js`;
  await build({
    configFile: false,
    root,
    // What ships is measured: React's production build, not its development checks.
    mode: 'production',
    esbuild: { jsx: 'automatic', jsxDev: false },
    logLevel: 'error',
    resolve: { alias: { vitest: join(root, 'apps/desktop/test/in-shell/vitest-shim.ts') } },
    define: { 'process.env.NODE_ENV': JSON.stringify('production'), 'process.env': '{}' },
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      minify: false,
      lib: { entry: join(root, entry), formats: ['es'], fileName: () => script },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  });
  // The styles the page imports come out as files of their own: the page links them.
  const styles = readdirSync(outDir).filter((name) => name.endsWith('.css'));
  const links = styles.map((name) => `<link rel="stylesheet" href="./${name}">`).join('');
  writeFileSync(
    join(outDir, 'bench.html'),
    `<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>${title}</title>${links}</head>` +
      `<body><script type="module" src="./${script}"></script></body></html>\n`,
  );
}
