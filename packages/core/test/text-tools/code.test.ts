import { describe, expect, it } from 'vitest';
import { jsonToTypeDeclaration, stripCodeComments } from '../../src/text-tools/code.ts';

describe('stripCodeComments', () => {
  it('keeps links in and out of strings, blank lines, and drops comment-only lines', () => {
    const input = [
      '// header comment',
      'const a = "https://example.com"; // trailing',
      '',
      'fetch(https://x.test) /* inline */ ;',
      "const s = 'it\\'s // not a comment';",
      '/* block',
      '   still block */',
      'done();',
    ].join('\n');
    expect(stripCodeComments(input)).toBe(
      [
        'const a = "https://example.com";',
        '',
        'fetch(https://x.test)  ;',
        "const s = 'it\\'s // not a comment';",
        'done();',
      ].join('\n'),
    );
  });

  it('closes an unterminated block comment at the end of the text', () => {
    expect(stripCodeComments('a();\n/* open')).toBe('a();');
  });

  it.each([['const url = "https://example.com";'], ['plain text\nwith lines']])('gives none without comments: %j', (text) => {
    expect(stripCodeComments(text)).toBeUndefined();
  });
});

describe('jsonToTypeDeclaration', () => {
  it('declares an interface for an object, quoting keys that are not identifiers', () => {
    const json = JSON.stringify({ id: 1, 'user-name': 'a', tags: ['x'], nested: { ok: true, none: null }, empty: {}, list: [] });
    expect(jsonToTypeDeclaration(json)).toBe(
      [
        'export interface Root {',
        '  id: number;',
        '  "user-name": string;',
        '  tags: string[];',
        '  nested: {',
        '    ok: boolean;',
        '    none: null;',
        '  };',
        '  empty: Record<string, unknown>;',
        '  list: unknown[];',
        '}',
      ].join('\n'),
    );
  });

  it.each([
    ['[1, "a", 2]', 'export type Root = (number | string)[];'],
    // A list of objects begins with "{" too, yet an interface cannot declare it.
    ['[{"a":1},{"a":2}]', 'export type Root = {\n  a: number;\n}[];'],
    ['{}', 'export type Root = Record<string, unknown>;'],
    ['  []  ', 'export type Root = unknown[];'],
  ])('declares a list type for %j', (json, expected) => {
    expect(jsonToTypeDeclaration(json)).toBe(expected);
  });

  it('declares documents nested far deeper than the call stack reaches', () => {
    const lists = 10_000;
    expect(jsonToTypeDeclaration(`${'['.repeat(lists)}1${']'.repeat(lists)}`)).toBe(`export type Root = number${'[]'.repeat(lists)};`);
    const objects = 5_000;
    const declared = jsonToTypeDeclaration(`${'{"a":'.repeat(objects)}[true, "x"]${'}'.repeat(objects)}`)!;
    const innermost = `${'  '.repeat(objects)}a: (boolean | string)[];\n${'  '.repeat(objects - 1)}};`;
    expect(declared.startsWith('export interface Root {\n  a: {\n    a: {\n')).toBe(true);
    expect(declared).toContain(innermost);
    expect(declared.endsWith('\n  };\n}')).toBe(true);
  });

  it.each([['"string"'], ['42'], ['{broken'], ['']])('gives none for %j', (text) => {
    expect(jsonToTypeDeclaration(text)).toBeUndefined();
  });
});
