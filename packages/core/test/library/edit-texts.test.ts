import { describe, expect, it } from 'vitest';
import { copyName, countPhrase, previewLine, titleForText } from '../../src/clips/clip-text.ts';
import { concealChanges, concealConfirmation, revealChanges, revealConfirmation } from '../../src/clips/conceal.ts';
import { explainExpiry, expiryOptionOf, expiryTimeOf, relativeExpiry, validateExpiry } from '../../src/clips/expiry.ts';
import { hasSnippetPlaceholders, isSnippet } from '../../src/clips/snippet-marks.ts';

const NOW = Date.parse('2026-03-01T12:00:00.000Z');
const inMinutes = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString();

describe('copy names', () => {
  it.each([
    ['Report', [], 'Report copy'],
    ['  Report  ', ['report COPY'], 'Report copy 2'],
    ['Report copy 3', ['Report copy', 'Report copy 2', 'Report copy 3'], 'Report copy 4'],
    ['Report Copy', ['Report copy'], 'Report copy 2'],
    ['Report copy 2', [], 'Report copy'],
    ['   ', [], 'Untitled copy'],
  ])('%j among %j is %j', (name, existing, expected) => {
    expect(copyName(name, existing, NOW)).toBe(expected);
  });

  it('uses the time once every number up to 999 is taken', () => {
    const taken = ['A copy', ...Array.from({ length: 998 }, (_, i) => `A copy ${i + 2}`)];
    expect(copyName('A', taken, NOW)).toBe(`A copy ${NOW}`);
    expect(copyName('A', taken.slice(0, -1), NOW)).toBe('A copy 999');
  });
});

describe('previews and titles', () => {
  it('takes the first line, else the whole text, cut to 140 characters with "…"', () => {
    expect(previewLine('  first line \nsecond')).toBe('first line');
    expect(previewLine('   \n  body below  ')).toBe('body below');
    const long = 'x'.repeat(141);
    expect(previewLine(long)).toBe(`${'x'.repeat(139)}…`);
    expect(Array.from(previewLine(long))).toHaveLength(140);
    expect(previewLine('y'.repeat(140))).toBe('y'.repeat(140));
    // A cut never splits a character made of two code units.
    expect(previewLine('😀'.repeat(150))).toBe(`${'😀'.repeat(139)}…`);
  });

  it('titles a colour by its code, a link by its domain, other kinds by the preview', () => {
    expect(titleForText('color', '#0d9488')).toBe('#0D9488');
    expect(titleForText('link', 'https://www.example.com/page')).toBe('example.com');
    expect(titleForText('text', 'hello\nworld')).toBe('hello');
  });

  it('says "clip" for one and "clips" otherwise', () => {
    expect([0, 1, 2].map(countPhrase)).toEqual(['0 clips', '1 clip', '2 clips']);
  });
});

describe('snippet marks', () => {
  it.each([
    ['Hi {{cursor}}', true],
    ['Dear {{ Company }},', true],
    ['{{input:Name=Ann}}', true],
    ['{{unknown:arg}}', false],
    ['{{ 9lives }}', false],
    ['plain text', false],
  ])('%j has placeholders: %j', (text, expected) => {
    expect(hasSnippetPlaceholders(text)).toBe(expected);
  });

  it('counts a code clip as a snippet only with settings', () => {
    expect(isSnippet({ type: 'code', meta: {} }, '{{cursor}}')).toBe(false);
    expect(isSnippet({ type: 'code', meta: { snippet: {} } }, 'x')).toBe(true);
    expect(isSnippet({ type: 'text', meta: {} }, '{{date}}')).toBe(true);
    expect(isSnippet({ type: 'link', meta: { snippet: {} } }, 'x')).toBe(false);
  });
});

describe('conceal and reveal', () => {
  it('keeps only the listed meta keys, and snippet settings without their variables', () => {
    const changes = concealChanges({
      meta: {
        sourceApp: 'Terminal',
        originalTitle: 'My key',
        url: '/tmp/a',
        domain: 'example.com',
        colorHex: '#fff',
        perceptualHash: '00ff00ff00ff00ff',
        localOnly: true,
        snippet: { folder: 'Work', variables: { name: 'Ann' } },
      },
    });
    expect(changes).toEqual({
      sensitive: true,
      preview: '',
      title: 'Concealed',
      meta: { sourceApp: 'Terminal', localOnly: true, snippet: { folder: 'Work' } },
    });
  });

  it('brings the preview back from the text and a title from it while the title is still "Concealed"', () => {
    expect(revealChanges({ type: 'text', title: 'Concealed', meta: {} }, `${'a'.repeat(70)}\nmore`)).toEqual({
      sensitive: false,
      preview: 'a'.repeat(70),
      title: 'a'.repeat(60),
    });
    expect(revealChanges({ type: 'text', title: 'Concealed', meta: {} }, '')).toMatchObject({ title: 'Clip' });
    expect(revealChanges({ type: 'text', title: 'Bank PIN', meta: {} }, '1234')).toMatchObject({ title: 'Bank PIN' });
    expect(revealChanges({ type: 'image', title: 'Concealed', meta: { dimensions: '800 x 600' } }, '')).toMatchObject({
      preview: 'Image 800×600',
    });
  });

  it('says that concealed clips keep syncing, masked', () => {
    const one = concealConfirmation(1);
    expect(one).toMatchObject({ title: 'Conceal this clip?', confirmLabel: 'Conceal' });
    expect(one.paragraphs.join(' ')).toMatch(/still sync/);
    expect(one.paragraphs.join(' ')).not.toMatch(/stop syncing/);
    expect(concealConfirmation(3)).toMatchObject({ title: 'Conceal 3 clips?', confirmLabel: 'Conceal 3 clips' });
    expect(revealConfirmation(2)).toMatchObject({ title: 'Stop concealing 2 clips?', confirmLabel: 'Stop concealing 2 clips' });
    expect(revealConfirmation(1).paragraphs).toHaveLength(3);
  });
});

describe('expiry', () => {
  it('refuses a typed time of exactly now, accepts one a minute away that matches no option', () => {
    expect(validateExpiry(new Date(NOW).toISOString(), NOW)).toEqual({
      ok: false,
      message: 'That time has already passed. Delete the clip instead.',
    });
    const check = validateExpiry(inMinutes(1), NOW);
    expect(check).toEqual({ ok: true, expiresAt: inMinutes(1) });
    expect(expiryOptionOf(inMinutes(1), NOW)).toBeUndefined();
    expect(validateExpiry('soon', NOW)).toMatchObject({ message: "That isn't a date Vondo can read." });
    expect(validateExpiry(inMinutes(2_628_001), NOW)).toMatchObject({ message: 'Expiry can be at most 5 years away.' });
    expect(validateExpiry(inMinutes(2_628_000), NOW)).toMatchObject({ ok: true });
  });

  it('matches a stored expiry to an option within a minute', () => {
    expect(expiryOptionOf(undefined, NOW)).toBe('never');
    expect(expiryOptionOf(inMinutes(1_440.9), NOW)).toBe('24h');
    expect(expiryOptionOf(inMinutes(1_442), NOW)).toBeUndefined();
    expect(expiryTimeOf('7d', NOW)).toBe(inMinutes(10_080));
    expect(expiryTimeOf('never', NOW)).toBeUndefined();
  });

  it.each([
    [-5, 'now'],
    [0.4, 'now'],
    [1, 'in 1 minute'],
    [59, 'in 59 minutes'],
    [60, 'in 1 hour'],
    [47 * 60, 'in 47 hours'],
    [48 * 60, 'in 2 days'],
  ])('%j minutes left reads %j', (minutes, text) => {
    expect(relativeExpiry(inMinutes(minutes), NOW)).toBe(text);
  });

  it('explains what goes where, with the device sentences for a concealed clip too', () => {
    const format = () => 'the time';
    expect(explainExpiry({}, undefined, 2, { nowMs: NOW }).effects).toEqual([]);
    const local = explainExpiry({ localOnly: true }, inMinutes(90), 2, { nowMs: NOW, formatDateTime: format });
    expect(local.summary).toBe('Expires in 2 hours.');
    expect(local.effects[0]).toBe('Removed from this device at the time.');
    expect(local.effects[2]).toBe('This clip is local-only, so no other device has a copy to remove.');
    const shared = explainExpiry({}, inMinutes(90), 1, { nowMs: NOW, formatDateTime: format });
    expect(shared.effects[2]).toMatch(/^Your 1 other device removes it when they next sync\./);
    expect(shared.effects.at(-1)).toMatch(/^Anything already copied out of Vondo/);
    expect(explainExpiry({}, inMinutes(90), 3, { nowMs: NOW }).effects[2]).toMatch(/^Your 3 other devices remove it/);
    expect(explainExpiry({}, inMinutes(90), 0, { nowMs: NOW }).effects[2]).toMatch(/^No other device is paired yet\./);
  });
});
