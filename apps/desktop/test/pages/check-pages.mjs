// Loads every built page in Debian's Chromium, served over http on 127.0.0.1 with the app's release
// Content-Security-Policy (the strip's and the HUD's pages with the narrower one of their windows,
// which reaches no outside service), and checks that each boots with its preview values and no console error,
// page error, failed request or policy violation. Run after `npm run build`:
//   node apps/desktop/test/pages/check-pages.mjs
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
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

// Each case: the address, then what the booted page must show (its heading, or an element that only the
// booted page has).
const cases = [
  { page: 'main.html', ready: 'header.main-title-bar', surface: 'main' },
  { page: 'strip.html', ready: 'section[aria-label="Paste strip"]', surface: 'strip' },
  // With no alert to show, the alert page draws no text, so it loads no font.
  { page: 'toast.html', ready: 'main.hud-root', surface: 'toast', textless: true },
  { page: 'index.html', ready: 'header.main-title-bar', surface: null },
  { page: 'index.html?window=strip', ready: 'section[aria-label="Paste strip"]', surface: null },
  { page: 'index.html?window=tray', ready: 'header.main-title-bar', surface: null },
  {
    page: 'main.html?platform=linux&theme=dark&locale=he_IL',
    ready: 'header.main-title-bar',
    surface: 'main',
    platform: 'linux',
    theme: 'dark',
    lang: 'he_IL',
    dir: 'rtl',
    background: 'rgba(0, 0, 0, 0)',
  },
  {
    page: 'main.html?platform=macos&theme=light&locale=en-GB',
    ready: 'header.main-title-bar',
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
    // Checks run side by side, each in its own context: none of them is a background tab to slow down.
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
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
    const ready = expected.ready ?? `h1:text-is("${expected.heading}")`;
    await page.waitForSelector(ready, { state: 'attached', timeout: 10_000 });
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
    const want = { surface: expected.surface, presented: null, violations: [] };
    if (!expected.textless) want.inter = true;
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

// The demo library and the clip cards, each check in a fresh browser context (its own empty memory
// library). Screens of the cards, their menu, a dialog and the quick preview go to build/artifacts/screens.
const screens = join(top, 'build/artifacts/screens');
await mkdir(screens, { recursive: true });

// A fresh context starts with the first-run flow finished, so that the page opens on its library;
// `firstRun` leaves the flow to show.
async function openFresh(address, { firstRun = false } = {}) {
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
async function check(name, run) {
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

for (const theme of ['light', 'dark']) {
  await check(`an empty library shows the ten demo clips (${theme})`, async (problems) => {
    const { context, page, problems: seen, seededAt } = await openFresh(`main.html?theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    // The screenshot was captured as a picture: its card draws a thumbnail of the shipped PNG.
    await page
      .waitForFunction(() => document.querySelector('.clip-card[data-kind="image"] img')?.naturalWidth > 0, null, { timeout: 10_000 })
      .catch(() => undefined);
    const shown = await page.evaluate(() => ({
      cards: document.querySelectorAll('.clip-card').length,
      newest: document.querySelector('.clip-card .clip-card-time')?.textContent,
      kinds: [...document.querySelectorAll('.clip-card')].map((card) => card.getAttribute('data-kind')),
      shotWidth: document.querySelector('.clip-card[data-kind="image"] img')?.naturalWidth ?? 0,
      violations: window.__violations,
    }));
    if (shown.cards !== 10) problems.push(`${shown.cards} cards, expected 10`);
    for (const kind of ['image', 'file']) if (!shown.kinds.includes(kind)) problems.push(`no ${kind} card among ${shown.kinds.join(', ')}`);
    if (shown.shotWidth <= 1) problems.push(`the screenshot card draws ${shown.shotWidth === 0 ? 'no picture' : 'the one-pixel stand-in, not the shipped PNG'}`);
    // The newest demo clip is created at seeding: its card reads "now" (or "1m" when a minute turned).
    if (!['now', '1m'].includes(shown.newest)) problems.push(`the newest card reads ${JSON.stringify(shown.newest)} (seeded ${new Date(seededAt).toISOString()})`);
    problems.push(...seen, ...shown.violations.map((violation) => `violation: ${violation}`));
    // The cards come in one after another: the picture is of the list once they have all arrived.
    await page.evaluate(() => Promise.all(document.getAnimations().filter((animation) => animation.effect?.getTiming().iterations !== Infinity).map((animation) => animation.finished.catch(() => undefined))));
    await page.screenshot({ path: join(screens, `demo-library-${theme}.png`) });
    await context.close();
  });

  await check(`the card gallery draws every kind with highlight.js under the policy (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`index.html?preview=cards&theme=${theme}`);
    await page.waitForSelector('.clip-card[data-kind="code"]', { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => [...document.querySelectorAll('.clip-card img')].every((img) => img.complete), null, { timeout: 5_000 });
    const shown = await page.evaluate(() => ({
      kinds: [...document.querySelectorAll('.clip-card')].map((card) => card.getAttribute('data-kind')),
      tokens: document.querySelectorAll('.clip-card[data-kind="code"] span[class^="hljs-"]').length,
      concealedText: document.querySelector('.clip-card[data-kind="secret"]')?.textContent ?? '',
      pictures: [...document.querySelectorAll('.clip-card img')].filter((img) => img.naturalWidth > 0).length,
      violations: window.__violations,
    }));
    if (shown.kinds.length !== 10) problems.push(`kinds drawn: ${shown.kinds.join(', ')}`);
    if (shown.tokens === 0) problems.push('the code card has no highlighted tokens');
    if (shown.concealedText.includes('tide-lantern')) problems.push('the concealed card shows its text');
    if (shown.pictures < 2) problems.push(`${shown.pictures} demo pictures drawn, expected the link's and the screenshot's`);
    problems.push(...seen, ...shown.violations.map((violation) => `violation: ${violation}`));
    await page.screenshot({ path: join(screens, `cards-${theme}.png`) });

    const link = page.locator('.clip-card[data-kind="link"]');
    await link.click({ button: 'right' });
    await page.waitForSelector('[role="menu"]');
    await page.hover('[role="menuitem"]:has-text("Add to collection")');
    await page.waitForFunction(() => document.querySelectorAll('[role="menu"]').length === 2);
    await page.screenshot({ path: join(screens, `card-menu-${theme}.png`) });
    await page.keyboard.press('Escape');
    if ((await page.locator('[role="menu"]').count()) !== 0) problems.push('Escape left the menu open');

    await link.click({ button: 'right' });
    await page.click('[role="menuitem"]:has-text("Conceal as secret")');
    await page.waitForSelector('[role="dialog"]');
    await page.screenshot({ path: join(screens, `dialog-${theme}.png`) });
    await page.keyboard.press('Escape');

    await page.locator('.clip-card[data-kind="code"]').dblclick();
    await page.waitForSelector('.quick-preview');
    await page.screenshot({ path: join(screens, `quick-preview-${theme}.png`) });
    await page.keyboard.press('Space');
    if ((await page.locator('.quick-preview').count()) !== 0) problems.push('Space left the quick preview open');
    await context.close();
  });
}

// Layout of the library: measured in the browser, so that a style change that makes one part cover or
// cut another fails here rather than only in a screenshot.
for (const theme of ['light', 'dark']) {
  await check(`the library's cards, chips and toolbar keep clear of one another (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))));

    // A hovered text card: its hover buttons and kind badge stay above the first line of its text.
    const cell = page.locator('.grid-cell:has([data-art="text"])').first();
    await cell.hover();
    await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => undefined))));
    const hovered = await cell.evaluate((element) => {
      const text = element.querySelector('[data-art="text"]');
      const range = document.createRange();
      range.selectNodeContents(text);
      const firstLine = range.getClientRects()[0];
      const bottom = (selector) => element.querySelector(selector).getBoundingClientRect().bottom;
      return { textTop: firstLine.top, quick: bottom('.grid-quick'), badge: bottom('.grid-badge'), opacity: getComputedStyle(element.querySelector('.grid-quick')).opacity };
    });
    if (hovered.opacity !== '1') problems.push(`the hover buttons are not shown on a hovered card (opacity ${hovered.opacity})`);
    for (const part of ['quick', 'badge']) {
      if (hovered[part] > hovered.textTop) problems.push(`the card's ${part === 'quick' ? 'hover buttons end' : 'kind badge ends'} at ${hovered[part].toFixed(1)}, below the top of its first text line at ${hovered.textTop.toFixed(1)}`);
    }
    await page.screenshot({ path: join(screens, `layout-card-hover-${theme}.png`) });

    // The chips' focus rings are drawn whole inside the scrolling track that clips them.
    for (const name of ['All', 'Snippets']) {
      const ring = await page.locator(`.chip-track .view-chip:has-text("${name}")`).first().evaluate((chip) => {
        chip.focus({ focusVisible: true });
        const style = getComputedStyle(chip);
        const spread = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
        const box = chip.getBoundingClientRect();
        const track = chip.closest('.chip-track').getBoundingClientRect();
        return { spread, cut: ['top', 'left', 'bottom', 'right'].filter((side) => (side === 'top' || side === 'left' ? box[side] - spread < track[side] : box[side] + spread > track[side])) };
      });
      if (ring.spread <= 0) problems.push(`the ${name} chip draws no focus ring`);
      if (ring.cut.length > 0) problems.push(`the ${name} chip's focus ring is cut at its ${ring.cut.join(', ')}`);
    }
    await page.screenshot({ path: join(screens, `layout-chip-focus-${theme}.png`), clip: { x: 0, y: 0, width: 1100, height: 120 } });
    problems.push(...seen);
    await context.close();
  });
}

// A title longer than the detail's header is cut with an ellipsis inside the header, the close button
// beside it.
for (const theme of ['light', 'dark']) {
  await check(`the clip detail cuts a long title with an ellipsis (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`index.html?preview=detail&clip=text&theme=${theme}`);
    await page.waitForSelector('.clip-detail-panel', { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    const title = page.locator('input.clip-detail-title');
    await title.fill('Minutes of the quarterly planning review with the whole design and platform group, second draft');
    await title.blur();
    const shown = await title.evaluate((input) => {
      const close = input.closest('header').querySelector('.clip-detail-close').getBoundingClientRect();
      const box = input.getBoundingClientRect();
      return { ellipsis: getComputedStyle(input).textOverflow, cut: input.scrollWidth > input.clientWidth, right: box.right, closeLeft: close.left, header: input.closest('header').scrollWidth - input.closest('header').clientWidth };
    });
    if (!shown.cut) problems.push('the long title fits its field: the check shows nothing');
    if (shown.ellipsis !== 'ellipsis') problems.push(`the title is cut with text-overflow ${shown.ellipsis}, not an ellipsis`);
    if (shown.right > shown.closeLeft) problems.push(`the title field reaches ${shown.right}, past the close button at ${shown.closeLeft}`);
    if (shown.header > 0) problems.push(`the header overflows by ${shown.header} px`);
    await page.locator('.clip-detail-panel header').screenshot({ path: join(screens, `layout-detail-title-${theme}.png`) });
    problems.push(...seen);
    await context.close();
  });
}

// The Trash page's lists: the "Select all" box on the line of its label.
for (const theme of ['light', 'dark']) {
  await check(`the trash puts "Select all" on one line with its box (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    for (let deleted = 1; deleted <= 2; deleted += 1) {
      await page.locator('.clip-card').first().click();
      await page.keyboard.press('Delete');
      await page.waitForFunction((left) => document.querySelectorAll('.clip-card').length === left, 10 - deleted, { timeout: 5_000 });
    }
    await page.click('button[aria-label="Settings"]');
    await page.click('.settings-nav-tab:has-text("Trash")');
    const label = page.locator('.trash-page label:has-text("Select all")');
    await label.waitFor({ timeout: 10_000 });
    await page.evaluate(() => document.fonts.ready);
    const shown = await label.evaluate((element) => {
      const box = element.querySelector('input[type="checkbox"]').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(element.lastChild);
      const words = range.getBoundingClientRect();
      return { box: [box.top, box.bottom], words: [words.top, words.bottom], lines: range.getClientRects().length };
    });
    const middle = ([top, bottom]) => (top + bottom) / 2;
    if (Math.abs(middle(shown.box) - middle(shown.words)) > 1.5) problems.push(`the box spans ${shown.box.join(' to ')} and its label ${shown.words.join(' to ')}: not on one line`);
    if (shown.lines !== 1) problems.push(`the label takes ${shown.lines} lines`);
    await page.locator('.trash-page').screenshot({ path: join(screens, `layout-trash-select-all-${theme}.png`) });
    problems.push(...seen);
    await context.close();
  });
}

// The ignore list's form: with the installed-app list open under its field, the "Add" button keeps the
// size of its word and of the fields beside it.
for (const theme of ['light', 'dark']) {
  await check(`the ignore list's "Add" button keeps its size beside the open app list (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.click('button[aria-label="Settings"]');
    await page.click('.settings-nav-tab:has-text("Capture")');
    await page.click('.ignore-list header button');
    await page.click('.installed-app-picker input');
    await page.waitForSelector('.installed-app-picker [role="option"]', { timeout: 10_000 });
    await page.evaluate(() => document.fonts.ready);
    const shown = await page.locator('form[aria-label="New ignore rule"] button[type="submit"]').evaluate((button) => {
      const box = button.getBoundingClientRect();
      const field = button.parentElement.querySelector('select').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(button);
      const style = getComputedStyle(button);
      const frame = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'].reduce((sum, side) => sum + parseFloat(style[side]), 0);
      return { width: box.width, content: range.getBoundingClientRect().width + frame, height: box.height, fieldHeight: field.height };
    });
    if (shown.width > shown.content + 2) problems.push(`the button is ${shown.width.toFixed(1)} px wide for ${shown.content.toFixed(1)} px of content`);
    if (Math.abs(shown.height - shown.fieldHeight) > 2) problems.push(`the button is ${shown.height.toFixed(1)} px high beside ${shown.fieldHeight.toFixed(1)} px fields`);
    await page.screenshot({ path: join(screens, `layout-ignore-list-add-${theme}.png`) });
    problems.push(...seen);
    await context.close();
  });
}

// The first run: a fresh page shows the flow over its library; it goes through with the keyboard
// alone (Tab to a button, Enter), each step drawn in both themes, and once finished it stays away.
/** Tabs until the focused button reads `name`, then presses Enter. */
async function pressWithKeyboard(page, name) {
  for (let tabs = 0; tabs < 12; tabs += 1) {
    if ((await page.evaluate(() => document.activeElement?.textContent?.trim())) === name) {
      await page.keyboard.press('Enter');
      return;
    }
    await page.keyboard.press('Tab');
  }
  throw new Error(`no button "${name}" takes the focus from the keyboard`);
}

for (const theme of ['light', 'dark']) {
  await check(`a first run goes through the setup with the keyboard and then opens on the library (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`, { firstRun: true });
    const reach = (step) => page.waitForSelector(`.onboarding[data-step="${step}"]`, { timeout: 10_000 });
    await reach('welcome');
    await page.evaluate(() => document.fonts.ready);
    for (const [step, button] of [
      ['welcome', 'Get started'],
      ['how', 'Continue'],
      ['permissions', 'Continue'],
      ['models', 'Skip for now'],
      ['pairing', 'Skip for now'],
    ]) {
      await reach(step);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(screens, `onboarding-${step}-${theme}.png`) });
      await pressWithKeyboard(page, button);
    }
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    const stored = await page.evaluate(() => localStorage.getItem('vondo.onboarding.v2'));
    if (stored !== '{"version":2,"dismissed":true,"step":"pairing"}') problems.push(`the finished flow stored ${stored}`);
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.clip-card', { timeout: 15_000 });
    if ((await page.locator('.onboarding').count()) !== 0) problems.push('the flow showed again after it was finished');
    problems.push(...seen, ...(await page.evaluate(() => window.__violations)).map((violation) => `violation: ${violation}`));
    await context.close();
  });
}

// The main window's frame: the search field sits in the title bar above 760 px and in the library
// toolbar at 760 px or less; Escape in a filled field clears it; the New menu and the settings open in
// place of the library. Screens of each state in both themes.
for (const theme of ['light', 'dark']) {
  await check(`the main window's frame moves its search field at 760 px (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    const place = () =>
      page.evaluate(() => {
        const field = document.querySelector('input[aria-label="Search clips"]');
        if (field === null) return 'none';
        if (field.closest('.main-title-bar')) return 'title bar';
        return field.closest('.library-pane-search') ? 'toolbar' : 'elsewhere';
      });
    for (const [width, expected] of [
      [761, 'title bar'],
      [760, 'toolbar'],
    ]) {
      await page.setViewportSize({ width, height: 700 });
      await page.waitForTimeout(50);
      const found = await place();
      if (found !== expected) problems.push(`at ${width} px the search field is in the ${found}, expected the ${expected}`);
      await page.screenshot({ path: join(screens, `main-frame-${width}-${theme}.png`) });
    }
    const bar = await page.locator('.main-title-bar').boundingBox();
    if (bar?.height !== 42) problems.push(`the title bar is ${bar?.height} px high, expected 42`);
    const status = await page.locator('.main-status-bar').boundingBox();
    if (status === null || Math.round(status.y + status.height) < 699) problems.push(`the status bar ends at ${status?.y + status?.height}, not at the window's foot`);

    const field = page.locator('input[aria-label="Search clips"]');
    await field.fill('invoice');
    await page.keyboard.press('Escape');
    if ((await field.inputValue()) !== '') problems.push('Escape left the search text');

    await page.setViewportSize({ width: 1100, height: 700 });
    await page.click('button[aria-label="New"]');
    await page.waitForSelector('[role="menu"]');
    const items = await page.locator('[role="menuitem"]').allTextContents();
    if (items.join('|') !== 'New clip|New collection…') problems.push(`the New menu offers ${items.join(', ')}`);
    await page.screenshot({ path: join(screens, `main-new-menu-${theme}.png`) });
    await page.keyboard.press('Escape');

    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('section[aria-label="Settings"]');
    const title = await page.locator('.main-title-text').textContent();
    if (title !== 'Settings') problems.push(`the title reads ${JSON.stringify(title)} with the settings open`);
    if ((await field.count()) !== 0) problems.push('the search field stays while the settings are open');
    await page.screenshot({ path: join(screens, `main-settings-${theme}.png`) });
    const violations = await page.evaluate(() => window.__violations);
    problems.push(...seen, ...violations.map((violation) => `violation: ${violation}`));
    await context.close();
  });
}

// The main window's library pane: a search that matches nothing says so and the status bar counts
// the shown clips; a card deleted from its menu leaves an undo entry whose Undo brings the card back.
for (const theme of ['light', 'dark']) {
  await check(`the main window searches its library and undoes a delete (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    const cards = () => page.locator('.clip-card').count();
    const field = page.locator('input[aria-label="Search clips"]');
    await field.fill('qqqq-nothing-like-it');
    await page.waitForSelector('[data-empty-kind="no-results"]', { timeout: 5_000 });
    await page.screenshot({ path: join(screens, `main-search-nothing-${theme}.png`) });
    await field.fill('');
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length === 10, null, { timeout: 5_000 });

    const title = await page.locator('.clip-card .clip-card-title').first().textContent();
    await page.locator('.clip-card').first().click({ button: 'right' });
    await page.click('[role="menuitem"]:has-text("Delete")');
    await page.waitForSelector('.main-undo-list', { timeout: 5_000 });
    const entry = await page.locator('.main-undo-list').textContent();
    if (!entry?.includes('Clip moved to Trash')) problems.push(`the undo entry reads ${JSON.stringify(entry)}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length === 9, null, { timeout: 5_000 }).catch(() => undefined);
    if ((await cards()) !== 9) problems.push(`${await cards()} cards after the delete, expected 9`);
    await page.screenshot({ path: join(screens, `main-undo-delete-${theme}.png`) });
    await page.click('.main-undo-list button:text-is("Undo")');
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length === 10, null, { timeout: 5_000 }).catch(() => undefined);
    if ((await cards()) !== 10) problems.push(`${await cards()} cards after Undo, expected 10`);
    const back = await page.locator('.clip-card .clip-card-title').first().textContent();
    if (back !== title) problems.push(`after Undo the first card is ${JSON.stringify(back)}, expected ${JSON.stringify(title)}`);
    const violations = await page.evaluate(() => window.__violations);
    problems.push(...seen, ...violations.map((violation) => `violation: ${violation}`));
    await context.close();
  });
}

// The On-device AI settings panel in its fixed states (nothing installed, indexing with a failed job,
// an older release, everything installed), each with its status title, in both themes.
const AI_SETTINGS_STATES = [
  { state: 'none', title: 'Search by meaning is off', button: /^Download · \d+ MB$/ },
  { state: 'indexing', title: 'Indexing…', button: /^Pause$/ },
  { state: 'update', title: 'Index is out of date', button: /^Update model$/ },
  { state: 'ready', title: 'Search by meaning is on', button: /^Re-verify$/ },
];
for (const theme of ['light', 'dark']) {
  for (const { state, title, button } of AI_SETTINGS_STATES) {
    await check(`the On-device AI panel shows its "${state}" state (${theme})`, async (problems) => {
      const { context, page, problems: seen } = await openFresh(`index.html?preview=ai-settings&state=${state}&theme=${theme}`);
      await page.waitForSelector('.status-banner-title', { timeout: 15_000 });
      await page.waitForFunction((expected) => document.querySelector('.status-banner-title')?.textContent === expected, title, { timeout: 5_000 }).catch(() => undefined);
      await page.evaluate(() => document.fonts.ready);
      const shown = await page.evaluate(() => ({
        title: document.querySelector('.status-banner-title')?.textContent,
        buttons: [...document.querySelectorAll('button')].map((element) => element.textContent ?? ''),
        violations: window.__violations,
      }));
      if (shown.title !== title) problems.push(`the status reads ${JSON.stringify(shown.title)}, expected ${JSON.stringify(title)}`);
      if (!shown.buttons.some((text) => button.test(text))) problems.push(`no button matches ${button}: ${shown.buttons.join(' | ')}`);
      for (const element of await page.locator('details.ai-details').all()) await element.evaluate((details) => (details.open = true));
      problems.push(...seen, ...shown.violations.map((violation) => `violation: ${violation}`));
      await page.screenshot({ path: join(screens, `ai-settings-${state}-${theme}.png`), fullPage: true });
      await context.close();
    });
  }
}

// The clip detail: every section of the prepared clips opened and drawn, the picture viewer's zoom
// and wheel zoom about the pointer, and the quick preview's "Open" in the main window.
const DETAIL_CLIPS = ['text', 'code', 'link', 'image', 'file', 'secret', 'snippet', 'json'];

async function openEverySection(page) {
  for (;;) {
    const closed = page.locator('.detail-section-head[aria-expanded="false"]');
    if ((await closed.count()) === 0) return;
    await closed.first().click();
  }
}

/**
 * Every piece of text in the code view against the view's own background, by the contrast ratio of
 * relative luminances: tokens below 4.5 are hard to read (the page's colours on the code surface were).
 */
async function codeContrast(page) {
  return page.evaluate(() => {
    const channels = (colour) => colour.match(/[\d.]+/gu).slice(0, 3).map(Number);
    const luminance = (colour) => {
      const [r, g, b] = channels(colour).map((value) => value / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (light + 0.05) / (dark + 0.05);
    };
    const view = document.querySelector('.detail-code-view[data-code="true"]');
    if (view === null) return ['no code view'];
    const background = getComputedStyle(view).backgroundColor;
    const low = [];
    for (const element of view.querySelectorAll('code, code span')) {
      if (![...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '')) continue;
      const colour = getComputedStyle(element).color;
      const found = ratio(colour, background);
      if (found < 4.5) low.push(`${JSON.stringify(element.textContent.slice(0, 20))} is ${colour} on ${background} (${found.toFixed(2)})`);
    }
    return low;
  });
}

for (const theme of ['light', 'dark']) {
  await check(`the clip detail draws every section (${theme})`, async (problems) => {
    for (const name of DETAIL_CLIPS) {
      const { context, page, problems: seen } = await openFresh(`index.html?preview=detail&clip=${name}&theme=${theme}`);
      await page.setViewportSize({ width: 1100, height: 1000 });
      await page.waitForSelector('.clip-detail-panel', { timeout: 15_000 });
      await page.evaluate(() => document.fonts.ready);
      await openEverySection(page);
      await page.waitForTimeout(300);
      await page.evaluate(() => {
        document.querySelector('.detail-scroll').scrollTop = 0;
      });
      await page.screenshot({ path: join(screens, `detail-${name}-${theme}.png`) });
      if (name === 'snippet') await page.locator('.detail-section[aria-label="Snippet settings"]').screenshot({ path: join(screens, `detail-snippet-settings-${theme}.png`) });
      if (name === 'code') problems.push(...(await codeContrast(page)).map((line) => `code (${theme}): ${line}`));
      await page.evaluate(() => {
        const scroll = document.querySelector('.detail-scroll');
        scroll.scrollTop = scroll.scrollHeight;
      });
      await page.screenshot({ path: join(screens, `detail-${name}-end-${theme}.png`) });
      const violations = await page.evaluate(() => window.__violations);
      problems.push(...seen.map((line) => `${name}: ${line}`), ...violations.map((violation) => `${name}: violation: ${violation}`));
      await context.close();
    }
  });

  await check(`the clip detail streams a transform (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`index.html?preview=detail&clip=text&theme=${theme}`);
    await page.click('button:text-is("Summarize")');
    await page.waitForSelector('button:text-is("Save as new clip")', { timeout: 5_000 });
    const output = await page.locator('[data-testid="transform-output"]').textContent();
    if (!output?.startsWith('The review is on Thursday')) problems.push(`the output reads ${JSON.stringify(output)}`);
    await page.screenshot({ path: join(screens, `detail-transform-${theme}.png`) });
    problems.push(...seen);
    await context.close();
  });

  await check(`the picture viewer zooms by steps and about the pointer (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`index.html?preview=detail&clip=image&theme=${theme}`);
    // Without the easing every zoom is in place at once.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.click('.detail-picture');
    const picture = page.locator('.picture-viewer img');
    await picture.waitFor();
    await page.waitForFunction(() => document.querySelector('.picture-viewer img')?.complete === true);
    const zoom = async () => Number(await picture.getAttribute('data-zoom'));
    for (let step = 0; step < 9; step += 1) await page.keyboard.press('+');
    if (Math.abs((await zoom()) - 7.450580596923828) > 1e-9) problems.push(`nine steps give ${await zoom()}`);
    await page.keyboard.press('+');
    await page.keyboard.press('=');
    if ((await zoom()) !== 8) problems.push(`eleven steps give ${await zoom()}, expected 8`);
    for (let step = 0; step < 25; step += 1) await page.keyboard.press('-');
    if ((await zoom()) !== 0.1) problems.push(`zooming out stops at ${await zoom()}, expected 0.1`);
    await page.keyboard.press('0');
    // The transform eases: read the picture's place once it stops moving.
    const settled = async () => {
      let last = await picture.boundingBox();
      for (let read = 0; read < 50; read += 1) {
        await page.waitForTimeout(60);
        const next = await picture.boundingBox();
        if (Math.abs(next.x - last.x) < 0.01 && Math.abs(next.width - last.width) < 0.01) return next;
        last = next;
      }
      return last;
    };

    // A point near the top left corner of the picture stays under the pointer while the wheel zooms.
    const before = await settled();
    const pointer = { x: before.x + before.width * 0.08, y: before.y + before.height * 0.08 };
    await page.mouse.move(pointer.x, pointer.y);
    for (let step = 0; step < 4; step += 1) await page.mouse.wheel(0, -100);
    const after = await settled();
    const fraction = (box) => ({ x: (pointer.x - box.x) / box.width, y: (pointer.y - box.y) / box.height });
    const [was, now] = [fraction(before), fraction(after)];
    if (after.width <= before.width * 1.5) problems.push(`the wheel did not zoom in (${before.width} → ${after.width})`);
    if (Math.abs(was.x - now.x) > 0.01 || Math.abs(was.y - now.y) > 0.01) problems.push(`the corner moved from ${JSON.stringify(was)} to ${JSON.stringify(now)} of the picture`);
    await page.screenshot({ path: join(screens, `detail-viewer-${theme}.png`) });
    await page.keyboard.press('Escape');
    if ((await page.locator('.picture-viewer').count()) !== 0) problems.push('Escape left the viewer open');
    if ((await page.locator('.clip-detail-panel').count()) !== 1) problems.push('Escape over the viewer closed the panel');
    problems.push(...seen);
    await context.close();
  });

  await check(`a click on a card opens the clip detail in the main window (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.locator('.clip-card').nth(1).click();
    await page.waitForSelector('.clip-detail-panel', { timeout: 10_000 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(screens, `detail-main-${theme}.png`) });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.clip-detail-panel', { state: 'detached', timeout: 5_000 });
    problems.push(...seen);
    await context.close();
  });

  await check(`the bulk bar acts on the selected cards (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    // The first card by its key (x); with a selection, a click on another card adds it.
    await page.locator('.clip-card').nth(0).focus();
    await page.keyboard.press('x');
    // Only with the first card selected is a click on another one an addition (else it opens that clip).
    await page.locator('.clip-card[data-selected]').first().waitFor({ timeout: 5_000 }).catch(() => problems.push('x selected no card'));
    await page.locator('.clip-card').nth(2).click();
    const bar = page.getByRole('toolbar', { name: '2 clips selected' });
    await bar.waitFor({ timeout: 5_000 }).catch(() => problems.push('no bulk bar for two selected clips'));
    await page.locator('.bulk-icon-button[aria-label="Pin"]').hover();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(screens, `bulk-bar-${theme}.png`) });
    await page.click('.bulk-icon-button[aria-label="More actions"]');
    await page.click('[role="menu"] >> text="Set expiry…"');
    const dialog = page.getByRole('dialog', { name: 'Set expiry for 2 clips' });
    await dialog.waitFor({ timeout: 5_000 }).catch(() => problems.push('no expiry dialog'));
    await dialog.getByRole('button', { name: '7 days' }).focus();
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(screens, `bulk-expiry-${theme}.png`) });
    await dialog.getByRole('button', { name: '7 days' }).click();
    await bar.waitFor({ state: 'detached', timeout: 5_000 }).catch(() => problems.push('the selection stayed after setting the expiry'));
    await page.getByText('2 clips set to expire').waitFor({ timeout: 5_000 }).catch(() => problems.push('no undo entry for the expiry'));
    problems.push(...seen);
    await context.close();
  });
}

// The paste stack page in its fixed states, and the import of a two-column CSV through the page's own
// file picker up to the "Which column?" dialog.
const STACK_STATES = [
  { state: 'empty', shows: 'Nothing in the stack' },
  { state: 'queued', shows: '1 clip in the stack is missing' },
  { state: 'running', shows: 'Press Ctrl+V in any app to paste the next clip' },
  { state: 'paused', shows: 'You switched apps, so nothing was pasted. Resume to paste here.' },
  { state: 'wayland', shows: 'Sequential paste works only in an X11 session. Paste clips one at a time from the strip or the library.' },
];
for (const theme of ['light', 'dark']) {
  await check(`the paste stack page draws its states (${theme})`, async (problems) => {
    for (const { state, shows } of STACK_STATES) {
      const { context, page, problems: seen } = await openFresh(`index.html?preview=stack&state=${state}&theme=${theme}`);
      await page.waitForSelector('section.paste-stack', { timeout: 15_000 });
      await page.getByText(shows, { exact: true }).first().waitFor({ timeout: 5_000 }).catch(() => problems.push(`${state}: no "${shows}"`));
      await page.evaluate(() => document.fonts.ready);
      if (state === 'queued') await page.click('.stack-row-title >> nth=2');
      await page.screenshot({ path: join(screens, `paste-stack-${state}-${theme}.png`) });
      const violations = await page.evaluate(() => window.__violations);
      problems.push(...seen.map((line) => `${state}: ${line}`), ...violations.map((violation) => `${state}: violation: ${violation}`));
      await context.close();
    }
  });

  await check(`the paste stack imports a CSV through "Which column?" (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`index.html?preview=stack&state=import&theme=${theme}`);
    await page.waitForSelector('section.paste-stack', { timeout: 15_000 });
    await page.setInputFiles('section.paste-stack input[type="file"]', {
      name: 'people.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from('Name,E-mail\nAda Lovelace,ada@example.com\nGrace Hopper,grace@example.com\n'),
    });
    await page.waitForSelector('[role="dialog"]:has-text("Which column?")', { timeout: 5_000 });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(screens, `paste-stack-import-${theme}.png`) });
    await page.click('[role="dialog"] button:has-text("Column 2")');
    await page.waitForSelector('.stack-row', { timeout: 5_000 });
    const titles = await page.locator('.stack-row-name').allTextContents();
    if (JSON.stringify(titles) !== JSON.stringify(['E-mail', 'ada@example.com', 'grace@example.com'])) problems.push(`queued ${JSON.stringify(titles)}`);
    problems.push(...seen);
    await context.close();
  });
}

// The settings screen: each of its own pages, the search with results, and the row a result jumps to,
// in both themes.
const SETTINGS_PAGES = [
  { tab: 'Capture', row: 'Link previews' },
  { tab: 'Paste strip', row: 'Open the strip focused' },
  { tab: 'History & storage', row: 'Keep history' },
  { tab: 'Backup', row: 'Export history…' },
  { tab: 'Privacy & security', row: 'System authentication required' },
  { tab: 'On-device AI', row: 'Smarter search' },
  { tab: 'Appearance', row: 'Global alerts' },
  { tab: 'Trash', row: null },
  { tab: 'Devices', row: null },
  { tab: 'Sync', row: 'Local network' },
  { tab: 'File transfers', row: null },
  { tab: 'MCP', row: null },
  { tab: 'Support', row: 'Download app logs' },
  { tab: 'Shortcuts', row: 'Summon paste strip' },
  { tab: 'General', row: 'Launch at login' },
];
const screenName = (tab) => tab.toLowerCase().replace(/[^a-z]+/gu, '-');
for (const theme of ['light', 'dark']) {
  await check(`the settings screen draws its pages, search and found row (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('section.settings-screen', { timeout: 10_000 });
    await page.evaluate(() => document.fonts.ready);
    const tabs = await page.locator('.settings-nav-tab').allTextContents();
    if (tabs.length !== 15) problems.push(`${tabs.length} tabs in the navigation: ${tabs.join(', ')}`);
    await page.screenshot({ path: join(screens, `settings-general-${theme}.png`) });
    for (const { tab, row } of SETTINGS_PAGES) {
      await page.click(`.settings-nav-tab:has-text("${tab}")`);
      await page.waitForFunction((name) => document.querySelector('.settings-page-header h2')?.textContent === name, tab, { timeout: 5_000 });
      if (row !== null) await page.waitForSelector(`[data-setting-label="${row}"]`, { timeout: 10_000 }).catch(() => problems.push(`${tab}: no row "${row}"`));
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(screens, `settings-${screenName(tab)}-${theme}.png`), fullPage: true });
    }

    // The General page ends with the battery rows and the Linux panel; the Shortcuts page's capture field.
    await page.locator('.settings-page').evaluate((area) => area.scrollTo(0, area.scrollHeight));
    await page.waitForSelector('[data-capability="globalHotkey"]', { timeout: 10_000 }).catch(() => problems.push('General: the Linux panel drew no rows'));
    await page.screenshot({ path: join(screens, `settings-general-end-${theme}.png`) });
    await page.click('.settings-nav-tab:has-text("Shortcuts")');
    await page.click('button[title="Click to rebind"] >> nth=0');
    await page.waitForSelector('input.shortcut-capture', { timeout: 5_000 }).catch(() => problems.push('Shortcuts: no capture field after a click'));
    await page.screenshot({ path: join(screens, `settings-shortcuts-capturing-${theme}.png`) });
    await page.keyboard.press('Escape');
    if ((await page.locator('input.shortcut-capture').count()) !== 0) problems.push('Shortcuts: Escape left the capture running');

    // The header's "Pair a device" shows the pairing panel alone, without the page header.
    await page.click('.settings-nav-tab:has-text("Devices")');
    await page.click('.settings-page-header button:has-text("Pair a device")');
    await page.waitForSelector('section.pairing-panel', { timeout: 5_000 }).catch(() => problems.push('no pairing panel'));
    if ((await page.locator('.settings-page-header').count()) !== 0) problems.push('the page header stays over the pairing panel');
    await page.screenshot({ path: join(screens, `settings-pairing-${theme}.png`) });

    const search = page.locator('input[aria-label="Search settings"]');
    await search.fill('battery');
    const options = await page.locator('[role="option"] .settings-search-option-label').allTextContents();
    if (options.slice(0, 2).join('|') !== 'Low power mode|Pause below') problems.push(`"battery" lists ${options.join(', ')}`);
    await page.screenshot({ path: join(screens, `settings-search-${theme}.png`) });

    await search.fill('link previews');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-setting-label="Link previews"].settings-row-found', { timeout: 5_000 }).catch(() => problems.push('"Link previews" was not highlighted'));
    await page.waitForTimeout(250);
    await page.screenshot({ path: join(screens, `settings-found-row-${theme}.png`) });
    const heading = await page.locator('.settings-page-header h2').textContent();
    if (heading !== 'Capture') problems.push(`the jump shows ${heading}`);
    const violations = await page.evaluate(() => window.__violations);
    problems.push(...seen, ...violations.map((violation) => `violation: ${violation}`));
    await context.close();
  });
}

// The new clip composer and the command palette in Chromium: the detected kind on the Text tab, each
// tab's form, a picture at the limit and one byte over it, a save that lands in the library; the
// palette's list and its ranking for "trash". Screens of each state in both themes.
const PNG_1X1 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
for (const theme of ['light', 'dark']) {
  await check(`the new clip composer writes, checks and saves clips (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    await page.click('button[aria-label="New"]');
    await page.click('[role="menuitem"]:has-text("New clip")');
    const dialog = page.locator('[role="dialog"][aria-label="New clip"]');
    await dialog.waitFor({ timeout: 10_000 });
    const content = dialog.locator('textarea[aria-label="Content"]');
    if (!(await content.evaluate((node) => node === document.activeElement))) problems.push('the content field does not have the focus on opening');
    await content.fill('https://example.com/docs/start');
    const first = (await dialog.locator('[role="tab"]').first().textContent())?.trim();
    if (first !== 'Link') problems.push(`the Text tab reads ${JSON.stringify(first)} for a web address`);
    await page.screenshot({ path: join(screens, `composer-text-${theme}.png`) });

    await dialog.locator('[role="tab"]:has-text("Code")').click();
    await content.fill('SELECT id, title\nFROM clips\nWHERE pinned = 1;');
    await page.screenshot({ path: join(screens, `composer-code-${theme}.png`) });

    await dialog.locator('[role="tab"]:has-text("Snippet")').click();
    await content.fill('Hi {{input:Name}}, see you on {{date}}. {{input:}}');
    const problem = await dialog.locator('.composer-problem.error').count();
    if (problem !== 1) problems.push(`the snippet shows ${problem} placeholder errors, expected 1`);
    await page.screenshot({ path: join(screens, `composer-snippet-${theme}.png`) });

    await dialog.locator('[role="tab"]:has-text("Photo")').click();
    const footer = () => dialog.locator('.composer-status > span').first().textContent();
    const at = (size) => Buffer.concat([PNG_1X1, Buffer.alloc(size - PNG_1X1.length)]);
    await dialog.locator('input[type="file"]').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: at(8_388_609) });
    await page.waitForFunction(() => document.querySelector('.composer-error') !== null, null, { timeout: 10_000 });
    if ((await footer()) !== 'That image is 8.0 MB. The limit is 8 MB.') problems.push(`one byte over the limit says ${JSON.stringify(await footer())}`);
    await dialog.locator('input[type="file"]').setInputFiles({ name: 'limit.png', mimeType: 'image/png', buffer: at(8_388_608) });
    await dialog.locator('button[aria-label="Remove image"]').waitFor({ timeout: 15_000 });
    if ((await footer()) !== '1×1 · 8.0 MB') problems.push(`a picture at the limit shows ${JSON.stringify(await footer())}`);
    await dialog.locator('button[aria-label="Remove image"]').click();
    await dialog.locator('input[type="file"]').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PNG_1X1 });
    await dialog.locator('button[aria-label="Remove image"]').waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(screens, `composer-photo-${theme}.png`) });

    await dialog.locator('[role="tab"]:has-text("Text")').click();
    await content.fill('Composer check: the gate code is 4471');
    await page.keyboard.press('Control+Enter');
    await dialog.waitFor({ state: 'detached', timeout: 10_000 });
    await page.waitForFunction(() => [...document.querySelectorAll('.clip-card')].some((card) => card.textContent.includes('the gate code is 4471')), null, { timeout: 10_000 });
    problems.push(...seen, ...(await page.evaluate(() => window.__violations)).map((violation) => `violation: ${violation}`));
    await context.close();
  });

  await check(`the command palette lists and ranks commands and clips (${theme})`, async (problems) => {
    const { context, page, problems: seen } = await openFresh(`main.html?platform=linux&theme=${theme}`);
    await page.waitForFunction(() => document.querySelectorAll('.clip-card').length >= 10, null, { timeout: 15_000 });
    await page.evaluate(() => document.fonts.ready);
    await page.keyboard.press('Control+k');
    const palette = page.locator('[role="dialog"][aria-label="Command palette"]');
    await palette.waitFor({ timeout: 10_000 });
    await page.screenshot({ path: join(screens, `palette-${theme}.png`) });
    const input = palette.locator('input[aria-label="Filter commands"]');
    await input.fill('trash');
    const first = await palette.locator('.palette-label').first().textContent();
    if (first !== 'Open trash') problems.push(`"trash" ranks ${JSON.stringify(first)} first`);
    await input.fill('xyzzy');
    await palette.locator('text=No matching commands').waitFor({ timeout: 5_000 });
    await input.fill('settings');
    await page.screenshot({ path: join(screens, `palette-query-${theme}.png`) });
    await page.keyboard.press('Enter');
    await page.waitForSelector('section[aria-label="Settings"]', { timeout: 10_000 });
    problems.push(...seen, ...(await page.evaluate(() => window.__violations)).map((violation) => `violation: ${violation}`));
    await context.close();
  });
}

const width = Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));
await Promise.all(
  Array.from({ length: width }, async () => {
    for (let next = queued.shift(); next !== undefined; next = queued.shift()) await runCheck(next);
  }),
);

await browser.close();
server.close();
if (failures.length > 0) {
  console.error(`\n${failures.length} page check(s) failed:\n${failures.join('\n')}`);
  process.exit(1);
}
