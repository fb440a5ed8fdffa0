// The settings screen: its pages, its search and the row a result jumps to.
import { join } from 'node:path';
import { screens, openFresh, check } from './page-harness.mjs';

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
