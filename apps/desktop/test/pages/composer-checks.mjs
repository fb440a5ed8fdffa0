// The new clip composer and the command palette.
import { join } from 'node:path';
import { screens, openFresh, check } from './page-harness.mjs';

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
