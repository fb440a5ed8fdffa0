// The paste stack page: its states and a CSV import.
import { join } from 'node:path';
import { screens, openFresh, check } from './page-harness.mjs';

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
