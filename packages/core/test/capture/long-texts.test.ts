// The rules that stop reading early, or read in place, answer exactly as the whole-text rules they
// replace: each is compared with that rule, written out here as it was, over crafted and seeded texts.
import { describe, expect, it } from 'vitest';
import { CODE_LINE_PATTERNS, detectCodeLanguage, isCodeLine, isShellPromptLine, looksLikeCode } from '../../src/capture/code-detect.ts';
import { trackingCarrier } from '../../src/capture/places.ts';
import { previewLine } from '../../src/clips/clip-text.ts';

function wholeTextLooksLikeCode(text: string): boolean {
  const t = text.trim();
  if (t.length < 3) return false;
  if (!t.includes('\n')) return looksLikeCode(t); // the one-line rule is unchanged
  const lines = t.split('\n').map((line) => line.trimEnd()).filter((line) => line !== '');
  if (t.startsWith('[') || t.startsWith('{')) {
    try {
      JSON.parse(t);
      return true;
    } catch {
      // not JSON
    }
  }
  if (lines[0] !== undefined && isShellPromptLine(lines[0])) return true;
  const counted = lines.filter((line) => !line.trimStart().startsWith('#'));
  const matching = counted.filter(isCodeLine).length;
  return matching > 0 && matching >= 0.4 * counted.length;
}

function wholeTextTrackingCarrier(text: string): string | undefined {
  const compact = text.replace(/\s/g, '').toUpperCase();
  if (/^1Z[0-9A-Z]{16}$/.test(compact)) return 'ups';
  if (/^(?:\d{12}|\d{15})$/.test(compact)) return 'fedex';
  if (/^(?:\d{20}|\d{22})$/.test(compact)) return 'usps';
  return undefined;
}

function wholeLinePreview(text: string): string {
  const first = (text.split('\n', 1)[0] ?? '').trim();
  const line = first === '' ? text.trim() : first;
  const points = Array.from(line);
  return points.length > 140 ? `${points.slice(0, 139).join('')}…` : line;
}

/** Seeded texts of code, prose, comment and blank lines in every mix around the 40 % share. */
function mixedTexts(count: number): string[] {
  let state = 0x2545f491;
  const random = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state / 0x1_0000_0000;
  };
  const kinds = [
    () => `const value${Math.floor(random() * 100)} = compute();`,
    () => 'if (ready) {',
    () => '}',
    () => 'the meeting moved to the afternoon, bring the notes',
    () => 'lunch with the team on friday',
    () => '# a heading or a comment',
    () => '',
    () => '   ',
    () => '$ ls -la',
  ];
  return Array.from({ length: count }, () => {
    const lines = 2 + Math.floor(random() * 40);
    const codeShare = random();
    return Array.from({ length: lines }, () => {
      const pick = random() < codeShare ? Math.floor(random() * 3) : 3 + Math.floor(random() * 6);
      return kinds[pick]!();
    }).join('\n');
  });
}

describe('code detection on texts of many lines', () => {
  it('answers as the whole-text rule on seeded mixes around the 40 % share', () => {
    const texts = mixedTexts(3000);
    const answers = texts.map(looksLikeCode);
    expect(answers).toEqual(texts.map(wholeTextLooksLikeCode));
    expect(new Set(answers)).toEqual(new Set([true, false])); // the mixes reach both answers
  });

  it.each([
    ['exactly 40 % code lines', 'x = 1\ny = 2\nplain words\nmore words\nand more', true],
    ['just under 40 %', 'x = 1\nplain words\nmore words\nand more\nmore still\nlast', false],
    ['a prompt first, after blank lines', '\n\n$ make test\nplain words\nmore words', true],
    ['comment lines are not counted', '# one\n# two\n# three\nx = 1\nplain words', true],
    ['code only at the very end of a long text', `${'plain words here\n'.repeat(599)}${'x = 1\n'.repeat(400)}`, true],
    ['code only at the very start of a long text', `${'x = 1\n'.repeat(399)}${'plain words here\n'.repeat(601)}`, false],
  ])('%s', (_name, text, expected) => {
    expect(looksLikeCode(text)).toBe(expected);
    expect(wholeTextLooksLikeCode(text)).toBe(expected);
  });

  it('tests a line against every code-line pattern it could match, on 100,000 seeded lines', () => {
    // Words that start the patterns, every character some pattern needs, and prose around them.
    const pieces = [
      'def', 'import', 'return', 'SELECT', 'FROM', 'echo', 'Compiling', 'Finished', 'make', 'cd', 'go', 'sudo', 'git',
      'export', 'Get', 'Set', 'at', 'if', 'ls', 'PS C:', 'user@host', 'v1', 'foo', 'x', 'A', 'the', ' ', ' ', ' ', '\t',
      '=', '(', ')', '{', '}', '[', ']', ';', ':', '"', "'", '<', '>', '/', '*', '$', '#', '%', '+', '!', '&', '|',
      '@', '\\', '-', '.', ',', '`', '1', '›', '❯', '✖', '✔', '❌', 'é', '.ts:12', '#!', '-->', '.exe',
    ];
    let state = 0x9e3779b9;
    const random = () => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return state / 0x1_0000_0000;
    };
    const mismatches: string[] = [];
    let matching = 0;
    for (let i = 0; i < 100_000; i++) {
      const length = 1 + Math.floor(random() * 8);
      const line = Array.from({ length }, () => pieces[Math.floor(random() * pieces.length)]).join(random() < 0.5 ? '' : ' ');
      const expected = CODE_LINE_PATTERNS.some((pattern) => pattern.test(line));
      if (expected) matching += 1;
      if (isCodeLine(line) !== expected) mismatches.push(JSON.stringify(line));
    }
    expect(mismatches.slice(0, 5)).toEqual([]);
    expect(matching).toBeGreaterThan(10_000); // both answers are reached often
    expect(matching).toBeLessThan(90_000);
  });

  it('names the language past leading comment lines as before', () => {
    expect(detectCodeLanguage('# setup\n\n#!\ngit clone x\nmore')).toBe('Shell');
    expect(detectCodeLanguage('# only comments\n#\n')).not.toBe('Shell');
  });
});

describe('tracking numbers', () => {
  it.each([
    '1Z999AA10123456784',
    ' 1z 999 aa1 0123 456784 ',
    '123456789012',
    '1234 5678 9012 3456 7890 12',
    '1234 5678 9012 3456 7890 123',
    `${'9'.repeat(22)}\n`,
    '9'.repeat(23),
    `1Z999AA10123456784 ${'x'.repeat(1 << 20)}`,
    `${' '.repeat(1 << 20)}123456789012`,
    'ﬀ'.repeat(11), // upper-cases to 22 letters
  ])('%#: %s', (text) => {
    expect(trackingCarrier(text)).toBe(wholeTextTrackingCarrier(text));
  });
});

describe('preview lines', () => {
  const emoji = '😀';
  it.each([
    ['a short line', 'hello\nworld'],
    ['a blank first line', '   \n  second line  '],
    ['139, 140 and 141 code points', ['a'.repeat(139), 'a'.repeat(140), 'a'.repeat(141)].join(' ')],
    ['140 emoji', emoji.repeat(140)],
    ['141 emoji', emoji.repeat(141)],
    ['a lone surrogate at the cut', `${'a'.repeat(138)}\ud800${'b'.repeat(5)}`],
    ['a 1 MiB line', `${'word '.repeat(200_000)}\nnext`],
    ['a 1 MiB text whose first line is blank', `\n${emoji.repeat(300_000)}`],
  ])('%s', (_name, text) => {
    expect(previewLine(text)).toBe(wholeLinePreview(text));
  });
});
