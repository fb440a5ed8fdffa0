// The page checks' shared parts: the built pages served over http on 127.0.0.1 with the app's release
// Content-Security-Policy (the strip's and the HUD's pages with the narrower one of their windows),
// the browser, a page opened plain or in a fresh context, and the queue each page's checks join.
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const top = resolve(import.meta.dirname, '../../../..');
const dist = join(top, 'apps/desktop/dist');
const policies = JSON.parse(await readFile(join(top, 'testdata/csp.json'), 'utf8'));
/** The policy the shell serves to the window that shows `path`. */
const policyFor = (path) => (['/strip.html', '/toast.html'].includes(path) ? policies.releaseOwnSchemes : policies.release);

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

const server = createServer(async (request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
  if (path === '/favicon.ico') {
    response.writeHead(204).end(); // a browser asks for it on its own; the shell never does
    return;
  }
  const file = join(dist, path === '/' ? 'index.html' : path);
  if (!file.startsWith(dist + '/')) {
    response.writeHead(403).end();
    return;
  }
  try {
    const body = await readFile(file);
    response.writeHead(200, {
      'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
      'content-security-policy': policyFor(path),
    });
    response.end(body);
  } catch {
    response.writeHead(404, { 'content-security-policy': policyFor(path) }).end('not found');
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
export const origin = `http://127.0.0.1:${server.address().port}`;

export const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
    // Checks run side by side, each in its own context: none of them is a background tab to slow down.
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
  ],
  timeout: 30_000,
});

export const failures = [];

export async function openPage(address) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'assert') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`);
  });
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()} ${request.failure()?.errorText}`));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  await page.goto(`${origin}/${address}`, { waitUntil: 'load', timeout: 15_000 });
  return { page, problems };
}

// The demo library and the clip cards, each check in a fresh browser context (its own empty memory
// library). Screens of the cards, their menu, a dialog and the quick preview go to build/artifacts/screens.
export const screens = join(top, 'build/artifacts/screens');
await mkdir(screens, { recursive: true });

// A fresh context starts with the first-run flow finished, so that the page opens on its library;
// `firstRun` leaves the flow to show.
export async function openFresh(address, { firstRun = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  if (!firstRun) {
    await page.addInitScript(() => {
      if (localStorage.getItem('vondo.onboarding.v2') === null) localStorage.setItem('vondo.onboarding.v2', '{"version":2,"dismissed":true,"step":"pairing"}');
    });
  }
  const seededAt = Date.now();
  await page.goto(`${origin}/${address}`, { waitUntil: 'load', timeout: 15_000 });
  return { context, page, problems, seededAt };
}

// VONDO_PAGE_CHECKS (a regular expression) runs only the checks whose names match it.
const chosen = process.env.VONDO_PAGE_CHECKS === undefined ? null : new RegExp(process.env.VONDO_PAGE_CHECKS, 'u');

// Checks are queued as they are declared and run once all are, a few side by side on a machine with the
// cores for it (each in a browser context of its own), one after another on a small one.
const queued = [];
export async function check(name, run) {
  if (chosen !== null && !chosen.test(name)) return;
  queued.push({ name, run });
}

async function runCheck({ name, run }) {
  const problems = [];
  try {
    await run(problems);
  } catch (error) {
    problems.push(String(error?.message ?? error));
  }
  console.log(`${problems.length === 0 ? 'ok  ' : 'FAIL'} ${name}`);
  if (problems.length > 0) failures.push(`${name}:\n  ${problems.join('\n  ')}`);
}

/** Runs the queued checks, a few side by side on a machine with the cores for it. */
export async function runQueued() {
  const width = Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));
  await Promise.all(
    Array.from({ length: width }, async () => {
      for (let next = queued.shift(); next !== undefined; next = queued.shift()) await runCheck(next);
    }),
  );
}

/** Closes the browser and the server, and fails the run when any check failed. */
export async function finish() {
  await browser.close();
  server.close();
  if (failures.length > 0) {
    console.error(`\n${failures.length} page check(s) failed:\n${failures.join('\n')}`);
    process.exit(1);
  }
}
