// Builds bench/sync-page.ts into a page of its own and runs it in a real window with the in-shell
// benchmark host (`vondo_bench_in_shell`, bench/in_shell.cpp) under scripts/desktop-session.
// Run from the repository root:
//   npx vite-node bench/sync-shell.ts [clip counts, e.g. 10000,100000]
// The host is taken from VONDO_BENCH_IN_SHELL, else build/bench/vondo_bench_in_shell.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { buildBenchPage } from './page-build.ts';

const root = resolve(import.meta.dirname, '..');
const counts = process.argv[2] ?? '10000';
const host = process.env.VONDO_BENCH_IN_SHELL ?? join(root, 'build/bench/vondo_bench_in_shell');
const pages = mkdtempSync(join(tmpdir(), 'vondo-sync-page-'));

await buildBenchPage('bench/sync-page.ts', pages, 'Vondo sync');

const child = spawn(join(root, 'scripts/desktop-session'), [host, pages, 'sync', counts], { stdio: 'inherit' });
const code = await new Promise<number>((done) => child.on('exit', (status) => done(status ?? 1)));
process.exit(code);
