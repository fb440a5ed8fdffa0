// The settings screen in Chromium under the app's content security policy: opening it until its first
// page is drawn, median of 20 (target 200 ms), and a keystroke in the settings search until the result
// list over the whole index is drawn, median of 100 keys (target 5 ms). Prints the figures and the
// load of the machine.
//   npx vite-node bench/settings.ts
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { buildBenchPage } from './page-build.ts';

const root = resolve(import.meta.dirname, '..');
const out = mkdtempSync(join(tmpdir(), 'vondo-bench-settings-'));
await buildBenchPage('bench/settings-page.ts', out, 'Vondo settings');
const styles = readdirSync(out).filter((name) => name.endsWith('.css'));
const page = readFileSync(join(out, 'bench.html'), 'utf8').replace('</head>', `${styles.map((name) => `<link rel="stylesheet" href="./${name}">`).join('')}</head>`);
writeFileSync(join(out, 'bench.html'), page);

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
  await tab.waitForFunction(() => (window as unknown as { __bench?: unknown }).__bench !== undefined, null, { timeout: 120_000 });
  const result = (await tab.evaluate(() => (window as unknown as { __bench: unknown }).__bench)) as Record<string, number | string>;
  if (typeof result.error === 'string') throw new Error(result.error);
  const load = loadavg().map((value) => value.toFixed(2)).join(' ');
  const line = (name: string, value: number, target: number) => `${name.padEnd(44)} ${value.toFixed(2).padStart(8)} ms  (target ≤ ${target} ms${value > target ? ', MISSED' : ''})`;
  console.log(`settings screen in Chromium; load average ${load}`);
  console.log(line('open Settings → General drawn, median of 20', Number(result.general), 200));
  console.log(line('open Settings → Capture drawn, median of 20', Number(result.capture), 200));
  console.log(line(`search keystroke → list, median of ${result.keystrokes}`, Number(result.keystroke), 5));
  if (violations.length > 0) console.log(`console errors: ${violations.join('; ')}`);
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
