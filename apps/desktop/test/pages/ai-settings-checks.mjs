// The On-device AI settings panel in its fixed states.
import { join } from 'node:path';
import { screens, openFresh, check } from './page-harness.mjs';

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
