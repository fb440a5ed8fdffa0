// The clip detail: every section, a transform, the picture viewer, the card that opens it and the bulk bar.
import { join } from 'node:path';
import { screens, openFresh, check } from './page-harness.mjs';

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
