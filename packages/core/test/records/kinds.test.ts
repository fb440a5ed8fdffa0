import { describe, expect, it } from 'vitest';
import {
  CLIP_TYPES,
  codeLanguages,
  displayKindOf,
  intentActionFor,
  isClipType,
  kindLabel,
  platformLabel,
  recordClipType,
} from '../../src/records/kinds.ts';

describe('record kinds', () => {
  it.each([
    ['text', true],
    ['tracking', true],
    ['secret', false], // a display kind, not a record kind
    ['Text', false],
    [3, false],
  ])('isClipType(%j) is %s', (value, expected) => {
    expect(isClipType(value)).toBe(expected);
  });

  it('keeps the hash order', () => {
    expect(CLIP_TYPES[0]).toBe('text');
    expect(CLIP_TYPES.at(-1)).toBe('tracking');
  });
});

describe('display kinds', () => {
  it.each([
    ['password', {}, 'secret'],
    ['tracking', {}, 'text'],
    ['text', { snippet: true }, 'template'],
    ['code', { snippet: true }, 'template'],
    ['text', { snippet: true, masked: true }, 'text'],
    ['link', { snippet: true }, 'link'],
    ['hologram', {}, 'text'],
  ] as const)('%s %j shows as %s', (type, options, expected) => {
    expect(displayKindOf(type, options)).toBe(expected);
  });

  it.each([
    ['url', 'link'],
    ['secret', 'password'],
    ['template', 'text'],
    ['tracking', 'tracking'],
    ['hologram', undefined],
  ])('%s is the record kind %s', (kind, expected) => {
    expect(recordClipType(kind)).toBe(expected);
  });

  it.each([
    ['url', 'Link'],
    ['template', 'Snippet'],
    ['secret', 'Secret'],
    ['color', 'Color'],
  ])('%s is labelled %s', (kind, label) => {
    expect(kindLabel(kind)).toBe(label);
  });
});

describe('other tables', () => {
  it.each([
    ['link', 'open'],
    ['file', 'open'],
    ['phone', 'call'],
    ['email', 'compose'],
    ['address', 'navigate'],
    ['code', 'search'],
  ] as const)('the intent of %s is %s', (type, action) => {
    expect(intentActionFor(type)).toBe(action);
  });

  it('labels platforms and keeps unknown ones', () => {
    expect(['ios', 'macos', 'linux', 'beos'].map(platformLabel)).toEqual(['iOS', 'macOS', 'Linux', 'beos']);
  });

  it('offers the code languages in picker order', () => {
    expect(codeLanguages.map((l) => l.id)).toEqual([
      'bash', 'cpp', 'csharp', 'css', 'go', 'java', 'javascript', 'json', 'kotlin',
      'php', 'python', 'ruby', 'rust', 'sql', 'swift', 'typescript', 'xml', 'yaml',
    ]);
    expect(codeLanguages.find((l) => l.id === 'xml')?.label).toBe('HTML / XML');
  });
});
