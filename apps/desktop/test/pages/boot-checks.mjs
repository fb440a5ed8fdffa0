// Every built page boots with its preview values and no console error, page error, failed request or
// policy violation; and the policy is really in force.
import { failures, openPage } from './page-harness.mjs';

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
