import { describe, expect, it } from 'vitest';
import { expandSnippet, SnippetLocaleError } from '../../src/snippets/expand.ts';
import { exportSnippets, MAX_IMPORTED_SNIPPETS, parseSnippetExport } from '../../src/snippets/exchange.ts';
import type { SnippetExportEntry } from '../../src/snippets/exchange.ts';
import { placeholderSuggestions, snippetFields, snippetPlaceholderNames } from '../../src/snippets/grammar.ts';
import { lintSnippet } from '../../src/snippets/lint.ts';
import {
  looksAutoPromoted,
  normalizeSnippetSettings,
  sameSnippetSettings,
  snippetAllowedIn,
  snippetAvailabilityText,
  snippetSettingsSummary,
} from '../../src/snippets/settings.ts';

// Midday UTC, so the date is the same in every time zone the tests may run in.
const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const base = { now: NOW, uuid: () => 'UUID', locale: 'en-US' };

describe('expandSnippet', () => {
  it.each([
    ['default of a fill-in field', 'Hello {{input:Name=friend}}', {}, 'Hello friend', null],
    ['typed value', 'Hello {{input:Name=friend}}', { fields: { Name: 'Ann' } }, 'Hello Ann', null],
    ['emptied value is used as given', 'Hello {{input:Name=friend}}', { fields: { Name: '' } }, 'Hello ', null],
    ['input without a label stays', '{{input}} {{input:=x}}', {}, '{{input}} {{input:=x}}', null],
    ['bare name is a field labelled as written', '{{Company}} {{company:x}}', { fields: { Company: 'Acme' } }, 'Acme {{company:x}}', null],
    ['unfilled bare field stays', 'Dear {{company}}', {}, 'Dear {{company}}', null],
    ['variables by trimmed name', '{{variable: team }}/{{variable:none}}', { variables: { team: 'Core' } }, 'Core/{{variable:none}}', null],
    ['clipboard loses U+0000', '[{{clipboard}}]', { clipboard: 'a\u0000b' }, '[ab]', null],
    ['no clipboard is empty', '[{{clipboard}}]', { clipboard: null }, '[]', null],
    ['U+0000 in a value never places the caret', '{{variable:v}}!', { variables: { v: 'x\u0000y' } }, 'xy!', null],
    ['first cursor places the caret, the rest vanish', 'a{{cursor}}b{{cursor}}c', {}, 'abc', 2],
    ['caret counted in UTF-16 after an emoji', '😀{{cursor}}😀x', {}, '😀😀x', 3],
    ['caret at the end', 'done{{ CURSOR }}', {}, 'done', 0],
    ['uuid', 'id={{uuid}}', {}, 'id=UUID', null],
    ['date with its own locale, any case and spaces', '{{ DATE : en-GB }}', {}, '16/12/2026', null],
    ['date in the option locale', '{{date}}', {}, '12/16/26', null],
  ] as const)('%s', (_name, text, options, expected, cursorOffset) => {
    expect(expandSnippet(text, { ...base, ...options })).toEqual({ text: expected, cursorOffset });
  });

  it('writes times and a fresh version-7 UUID by default', () => {
    const { text } = expandSnippet('{{time}}|{{datetime:de-DE}}|{{uuid}}', { now: NOW, locale: 'en-US' });
    const [time, datetime, uuid] = text.split('|');
    expect(time).toMatch(/^\d{1,2}:\d{2}\s?[AP]M$/u);
    expect(datetime).toMatch(/^16\.12\.26, \d{2}:\d{2}$/u);
    expect(uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/u);
  });

  it('fails on a locale that is not a language tag', () => {
    expect(() => expandSnippet('{{date:en_GB!}}', base)).toThrow(SnippetLocaleError);
    expect(() => expandSnippet('{{date}}', { ...base, locale: 'not a tag' })).toThrow(/language tag/u);
  });
});

describe('the grammar', () => {
  it('lists placeholders and fields in order of first use', () => {
    const text = '{{Date}} {{input:Name=a}} {{company}} {{input:Name=b}} {{cursor}} {{date}} {{x:y}}';
    expect(snippetPlaceholderNames(text)).toEqual(['date', 'input', 'cursor']);
    expect(snippetFields(text)).toEqual([{ label: 'Name', default: 'a' }, { label: 'company' }]);
  });

  it.each([
    ['Hi {{da', 7, { start: 3, end: 7, query: 'da', names: ['date', 'datetime'] }],
    ['{{', 2, { start: 0, end: 2, query: '', names: ['cursor', 'clipboard', 'date', 'time', 'datetime', 'uuid', 'input', 'variable'] }],
    ['{{ IN', 5, { start: 0, end: 5, query: 'in', names: ['input'] }],
    ['{{date}} x', 10, undefined],
    ['{{da\nte', 7, undefined],
    ['{{zz', 4, undefined],
    ['plain', 3, undefined],
  ] as const)('suggests for %j at %i', (text, caret, expected) => {
    const found = placeholderSuggestions(text, caret);
    if (expected === undefined) return expect(found).toBeUndefined();
    expect({ start: found?.start, end: found?.end, query: found?.query, names: found?.suggestions.map((entry) => entry.name) }).toEqual(expected);
  });
});

describe('lintSnippet', () => {
  const codes = (text: string, variables?: Record<string, string>) =>
    lintSnippet(text, variables).map((problem) => [problem.code, problem.start, problem.end]);

  it.each([
    ['a{{cursor}}b{{cursor}}c{{cursor}}', undefined, [['repeated-cursor', 12, 22]]],
    ['{{company}} {{company:x}}', undefined, [['unknown-token', 12, 25]]],
    ['{{input}}{{input: =x}}', undefined, [['missing-field-label', 0, 9], ['missing-field-label', 9, 22]]],
    ['{{variable}} {{variable:who}}', undefined, [['missing-variable-name', 0, 12]]],
    ['{{variable:who}}', {}, [['undefined-variable', 0, 16]]],
    ['{{variable:who}}', { who: 'me' }, []],
    ['Hi {{name', undefined, [['unclosed', 3, 5]]],
    ['{{a {{date}}', undefined, [['unclosed', 0, 2]]],
    ['{{zz:{{b}}', undefined, [['unknown-token', 0, 10]]],
    ['{{date}} }} {', undefined, []],
  ] as const)('%j', (text, variables, expected) => {
    expect(codes(text, variables as Record<string, string> | undefined)).toEqual(expected);
  });

  it('says what is wrong and sorts by start', () => {
    const problems = lintSnippet('{{ {{Foo:1}}', {});
    expect(problems.map((problem) => problem.start)).toEqual([0, 3]);
    expect(problems[1]?.message).toBe('“Foo” isn\'t a placeholder, so this token will paste exactly as written.');
    expect(problems[0]).toMatchObject({ severity: 'error', message: 'This placeholder is never closed.' });
  });
});

describe('allowed applications', () => {
  const allowed = (apps: string[], raw: string | null) => snippetAllowedIn({ allowedApps: apps }, { raw });

  it.each([
    [['com.microsoft.*'], 'com.microsoft.Word', true],
    [['com.microsoft.*'], 'com.apple.Notes', false],
    [['code'], '/usr/share/code/code', true],
    [['code'], 'Code.exe', true],
    [['code'], 'C:\\Program Files\\VS Code\\Code.exe', true],
    [['notes'], 'com.apple.Notes', true],
    [['CODE'], 'vscode', false],
    [['*code*'], 'vscode', true],
    [['a.b'], 'axb', false],
    [['  ', ''], 'anything', true],
    [['code'], null, false],
    [['code'], '   ', false],
    [[], null, true],
  ] as const)('%j allows %j: %s', (apps, raw, expected) => {
    expect(allowed([...apps], raw)).toBe(expected);
  });

  it.each([
    [[], 'Available in every app.'],
    [['Code'], 'Only available in Code. '],
    [['Code', 'kitty'], 'Only available in Code and kitty. '],
    [['a', 'b', 'c'], 'Only available in a, b and c. '],
  ])('availability of %j', (apps, start) => {
    expect(snippetAvailabilityText({ allowedApps: apps })).toMatch(new RegExp(`^${start.replace(/\./gu, '\\.')}`, 'u'));
  });
});

describe('snippet settings', () => {
  it('normalises, compares and summarises', () => {
    const raw = { folder: ' Work ', abbreviation: '  ', aliases: [' sig ', ''], allowedApps: ['x', 3], variables: { ' a ': '1', '': '2', b: 4 } };
    expect(normalizeSnippetSettings(raw)).toEqual({ folder: 'Work', aliases: ['sig'], allowedApps: ['x'], variables: { a: '1' } });
    expect(sameSnippetSettings(raw, { folder: 'Work', aliases: ['sig'], allowedApps: ['x'], variables: { a: '1' } })).toBe(true);
    expect(sameSnippetSettings({ aliases: ['a', 'b'] }, { aliases: ['b', 'a'] })).toBe(false);
    expect(snippetSettingsSummary(raw)).toBe('Work · 1 app · 1 variable');
    expect(snippetSettingsSummary({ abbreviation: '/a', allowedApps: ['x', 'y'], variables: { a: '', b: '' } })).toBe('/a · 2 apps · 2 variables');
    expect(snippetSettingsSummary({ folder: ' ' })).toBe('Nothing set');
  });

  it.each([
    ['Firefox', {}, false, true],
    ['Vondo', {}, false, false],
    ['  ', {}, false, false],
    ['Firefox', { folder: ' ' }, false, true],
    ['Firefox', { folder: 'Work' }, false, false],
    ['Firefox', {}, true, false],
  ])('auto-promoted from %j with %j (placeholders %s): %s', (app, settings, placeholders, expected) => {
    expect(looksAutoPromoted(app, settings, placeholders)).toBe(expected);
  });
});

describe('export and import', () => {
  const entries: SnippetExportEntry[] = [
    { title: ' Address ', content: '{{input:Street}}\n{{cursor}}', folder: ' Home ', abbreviation: '/addr', aliases: ['adr', ' '], allowedApps: ['com.microsoft.*'], variables: { team: 'Core', ' ': 'x' } },
    { title: '', content: 'Plain 😀' },
  ];

  it('round-trips', () => {
    const text = exportSnippets(entries, NOW);
    expect(text.split('\n')[1]).toBe('  "kind": "vondo.snippets",');
    const file = JSON.parse(text);
    expect(file).toMatchObject({ version: 1, exportedAt: '2026-12-16T12:00:00.000Z' });
    const read = parseSnippetExport(text);
    expect(read.problems).toEqual([]);
    expect(read.snippets).toEqual([
      { title: 'Address', content: '{{input:Street}}\n{{cursor}}', folder: 'Home', abbreviation: '/addr', aliases: ['adr'], allowedApps: ['com.microsoft.*'], variables: { team: 'Core' } },
      { title: 'Untitled snippet', content: 'Plain 😀' },
    ]);
    expect(parseSnippetExport(exportSnippets(read.snippets, NOW)).snippets).toEqual(read.snippets);
  });

  it.each([
    ['{nope', "That file isn't valid JSON."],
    ['[]', "That file isn't a Vondo snippet export."],
    ['{"kind":"vondo.snippets","version":1,"snippets":{}}', "That file isn't a Vondo snippet export."],
    ['{"kind":"other","version":1,"snippets":[]}', "That file isn't a Vondo snippet export."],
    ['{"kind":"vondo.snippets","version":2,"snippets":[]}', 'That export was written by a newer version of Vondo.'],
    ['{"kind":"vondo.snippets","version":"1","snippets":[]}', 'That export was written by a newer version of Vondo.'],
  ])('refuses %s', (text, message) => {
    expect(() => parseSnippetExport(text)).toThrow(message);
  });

  it('skips entries it cannot import and reports each', () => {
    const file = {
      kind: 'vondo.snippets',
      version: 1,
      snippets: [
        { title: 'Empty', content: '   ' },
        null,
        { title: 'Huge', content: 'x'.repeat(100_001) },
        { content: `  First line ${'y'.repeat(300)}\nsecond`, folder: 7, aliases: ['a', 2], variables: ['no'] },
        { title: 'Broken', content: 'Hi {{variable:who}}', variables: { other: 'x', n: 1 } },
        { title: 'Max', content: 'x'.repeat(100_000) },
      ],
    };
    const read = parseSnippetExport(JSON.stringify(file));
    expect(read.problems).toEqual([
      { index: 1, title: 'Empty', reason: 'It has no content.' },
      { index: 2, reason: 'It has no content.' },
      { index: 3, title: 'Huge', reason: 'Its content is too long to import.' },
      { index: 5, title: 'Broken', reason: 'Imported, but its placeholders need fixing: No value is set for “who”, so this variable will paste as written.' },
    ]);
    expect(read.snippets.map((entry) => entry.title)).toEqual([`First line ${'y'.repeat(189)}`, 'Broken', 'Max']);
    expect(read.snippets[0]).toEqual({ title: `First line ${'y'.repeat(189)}`, content: file.snippets[3]!.content, aliases: ['a'] });
    expect(read.snippets[1]?.variables).toEqual({ other: 'x' });
  });

  it('reads only the first 2000 entries', () => {
    const snippets = Array.from({ length: MAX_IMPORTED_SNIPPETS + 5 }, (_, i) => ({ title: `s${i}`, content: 'x' }));
    const read = parseSnippetExport(JSON.stringify({ kind: 'vondo.snippets', version: 1, snippets }));
    expect(read.snippets).toHaveLength(2000);
    expect(read.problems).toEqual([{ index: 2001, reason: 'Only the first 2000 snippets in the file were read.' }]);
  });
});
