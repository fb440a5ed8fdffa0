// Loads every built page in Debian's Chromium, served over http on 127.0.0.1 with the app's release
// Content-Security-Policy (the strip's and the HUD's pages with the narrower one of their windows,
// which reaches no outside service), and checks that each boots with its preview values and no console error,
// page error, failed request or policy violation. Run after `npm run build`:
//   node apps/desktop/test/pages/check-pages.mjs
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const top = resolve(import.meta.dirname, '../../../..');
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
const origin = `http://127.0.0.1:${server.address().port}`;

// Each case: the address, then what the booted page must show.
const cases = [
  { page: 'main.html', heading: 'Vondo', surface: 'main' },
  { page: 'strip.html', heading: 'Paste strip', surface: 'strip' },
  { page: 'toast.html', heading: 'Vondo alerts', surface: 'toast' },
  { page: 'index.html', heading: 'Vondo', surface: null },
  { page: 'index.html?window=strip', heading: 'Paste strip', surface: null },
  { page: 'index.html?window=tray', heading: 'Vondo', surface: null },
  {
    page: 'main.html?platform=linux&theme=dark&locale=he_IL',
    heading: 'Vondo',
    surface: 'main',
    platform: 'linux',
    theme: 'dark',
    lang: 'he_IL',
    dir: 'rtl',
    background: 'rgba(0, 0, 0, 0)',
  },
  {
    page: 'main.html?platform=macos&theme=light&locale=en-GB',
    heading: 'Vondo',
    surface: 'main',
    platform: 'macos',
    theme: 'light',
    lang: 'en-GB',
    dir: 'ltr',
    background: 'rgb(238, 242, 249)',
  },
];

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
  ],
  timeout: 30_000,
});

const failures = [];

async function openPage(address) {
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

for (const expected of cases) {
  const { page, problems } = await openPage(expected.page);
  try {
    await page.waitForSelector(`h1:text-is("${expected.heading}")`, { state: 'attached', timeout: 10_000 });
    await page.evaluate(() => document.fonts.ready);
    const seen = await page.evaluate(() => {
      const root = document.documentElement;
      return {
        surface: root.dataset.surface ?? null,
        platform: root.dataset.platform,
        theme: root.dataset.theme,
        lang: root.lang,
        dir: root.dir,
        background: getComputedStyle(document.body).backgroundColor,
        presented: root.dataset.presented ?? null,
        inter: document.fonts.check('16px "Inter Variable"'),
        spring: root.style.getPropertyValue('--dur-spring-press'),
        violations: window.__violations,
      };
    });
    const want = { surface: expected.surface, presented: null, inter: true, violations: [] };
    for (const key of ['platform', 'theme', 'lang', 'dir', 'background']) {
      if (expected[key] !== undefined) want[key] = expected[key];
    }
    for (const [key, value] of Object.entries(want)) {
      if (JSON.stringify(seen[key]) !== JSON.stringify(value)) {
        problems.push(`${key} is ${JSON.stringify(seen[key])}, expected ${JSON.stringify(value)}`);
      }
    }
    if (seen.spring !== '300ms') problems.push(`the press spring lasts ${JSON.stringify(seen.spring)}, expected "300ms"`);
  } catch (error) {
    problems.push(String(error?.message ?? error));
  }
  await page.close();
  if (problems.length > 0) failures.push(`${expected.page}:\n  ${problems.join('\n  ')}`);
  console.log(`${problems.length === 0 ? 'ok  ' : 'FAIL'} ${expected.page}`);
}

// The policy must really be in force, or "no violation" proves nothing: an inline script is refused.
{
  const { page } = await openPage('main.html');
  const refused = await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    await new Promise((done) => setTimeout(done, 50));
    return window.__inlineRan !== true && window.__violations.some((v) => v.startsWith('script-src'));
  });
  await page.close();
  console.log(`${refused ? 'ok  ' : 'FAIL'} the policy refuses inline scripts`);
  if (!refused) failures.push('an inline script ran: the Content-Security-Policy is not in force');
}

await browser.close();
server.close();
if (failures.length > 0) {
  console.error(`\n${failures.length} page check(s) failed:\n${failures.join('\n')}`);
  process.exit(1);
}
