// Builds bench/grid-search-page.ts into a page of its own and runs it in a real window with the in-shell
// benchmark host (`vondo_bench_in_shell`, bench/in_shell.cpp) under scripts/desktop-session: a key in
// the library pane's search to its results on screen (target: median 150 ms), over SQLCipher.
// Run from the repository root:
//   npx vite-node bench/grid-search.ts [clip counts, e.g. 10000,100000]
// The host is taken from VONDO_BENCH_IN_SHELL, else build/bench/vondo_bench_in_shell.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { buildBenchPage } from './page-build.ts';

const root = resolve(import.meta.dirname, '..');
const counts = process.argv[2] ?? '10000,100000';
const host = process.env.VONDO_BENCH_IN_SHELL ?? join(root, 'build/bench/vondo_bench_in_shell');
const pages = mkdtempSync(join(tmpdir(), 'vondo-grid-search-page-'));
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');

await buildBenchPage('bench/grid-search-page.ts', pages, 'Vondo grid search');
console.log(`load average before: ${load()}`);
const child = spawn(join(root, 'scripts/desktop-session'), [host, pages, 'grid-search', counts], { stdio: 'inherit' });
const code = await new Promise<number>((done) => child.on('exit', (status) => done(status ?? 1)));
console.log(`load average after: ${load()}`);
process.exit(code);
