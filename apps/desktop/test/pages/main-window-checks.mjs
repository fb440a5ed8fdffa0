// The main window: the first run through with the keyboard, the frame at 760 px, and a search and an
// undone delete.
import { join } from 'node:path';
import { screens, openFresh, check } from './page-harness.mjs';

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
