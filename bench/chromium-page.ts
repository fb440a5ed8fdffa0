// Runs a benchmark page in Chromium under the app's content security policy: builds it, serves its
// files (and the demo pictures the cards draw) from loopback, waits for the page's `window.__bench`
// and hands it back with the console errors seen and the load of the machine.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { buildBenchPage } from './page-build.ts';

export interface BenchPageRun {
  result: Record<string, number | string | boolean>;
  /** Console errors, content security policy violations among them. */
  violations: string[];
  /** The 1, 5 and 15 minute load averages when the page finished. */
  load: string;
}

export interface BenchPageOptions {
  /** The page's script module, relative to the repository. */
  entry: string;
  title: string;
  /** How long the page may take to set `window.__bench`. */
  timeoutMs: number;
}

const root = resolve(import.meta.dirname, '..');

export async function runBenchPage({ entry, title, timeoutMs }: BenchPageOptions): Promise<BenchPageRun> {
  const out = mkdtempSync(join(tmpdir(), 'vondo-bench-page-'));
  await buildBenchPage(entry, out, title);

  const policy = (JSON.parse(readFileSync(join(root, 'testdata/csp.json'), 'utf8')) as { release: string }).release;
  const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };
  const publicDir = join(root, 'apps/desktop/public');
  const server = createServer((request, response) => {
    const name = new URL(request.url ?? '/', 'http://localhost').pathname.slice(1) || 'bench.html';
    // The page's own files, and the demo pictures the cards draw; no other path is served.
    const picture = /^clip-assets\/[\w-]+\.png$/u.test(name);
    try {
      const body = readFileSync(picture ? join(publicDir, name) : join(out, name.replace(/[^\w.-]/gu, '')));
      response.writeHead(200, { 'content-type': TYPES[extname(name)] ?? 'application/octet-stream', 'content-security-policy': policy });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  const port = typeof address === 'object' && address !== null ? address.port : 0;

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  try {
    const tab = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const violations: string[] = [];
    tab.on('console', (message) => {
      if (message.type() === 'error') violations.push(message.text());
    });
    await tab.goto(`http://127.0.0.1:${port}/bench.html`);
    await tab.waitForFunction(() => (window as unknown as { __bench?: unknown }).__bench !== undefined, null, { timeout: timeoutMs });
    const result = (await tab.evaluate(() => (window as unknown as { __bench: unknown }).__bench)) as BenchPageRun['result'];
    const load = loadavg().map((value) => value.toFixed(2)).join(' ');
    return { result, violations, load };
  } finally {
    await browser.close();
    server.close();
    rmSync(out, { recursive: true, force: true });
  }
}

/** One figure against its target, as the benchmarks print it. */
export function figureLine(name: string, value: number, target: number): string {
  return `${name.padEnd(36)} ${value.toFixed(1).padStart(7)} ms  (target ≤ ${target} ms${value > target ? ', MISSED' : ''})`;
}
