// The demo library, the card gallery and the library's layout: the cards, chips and toolbar, the detail's
// title, the trash's "Select all" and the ignore list's "Add".
import { join } from 'node:path';
import { screens, openFresh, check } from './page-harness.mjs';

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
