import { Buffer } from 'node:buffer';
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import type { ClipType } from '../../src/records/kinds.ts';
import { applyTransform, parseJsonCheck, suggestTransforms } from '../../src/transforms/apply.ts';
import { TRANSFORM_IDS, transformById } from '../../src/transforms/catalogue.ts';
import { digestText } from '../../src/transforms/digest.ts';
import { JWT_RESULT_WARNING } from '../../src/transforms/encoding.ts';

// Local date-times below are read in this zone; the transforms read the zone when they run.
process.env.TZ = 'America/New_York';

const b64url = (value: unknown): string =>
  Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');
const jwtHeader = { alg: 'HS256', typ: 'JWT' };
// "???>>>" makes "_" and "-" appear in the URL-alphabet Base64.
const jwtPayload = { sub: '42', name: 'Zoë', note: '???>>>' };
const jwt = `${b64url(jwtHeader)}.${b64url(jwtPayload)}.sig-_x`;

const RED_HALF_FORMATS = [
  'HEX #FF000080',
  'RGB rgba(255, 0, 0, 0.502)',
  'HSL hsla(0, 100%, 50%, 0.502)',
  'OKLCH oklch(62.8% 0.258 29.2 / 0.502)',
  'CSS color: #FF000080;',
  'Compose Color(0x80FF0000)',
  'SwiftUI Color(red: 1, green: 0, blue: 0, opacity: 0.502)',
].join('\n');

// [id, input, result or undefined when the transform does not apply]
const CASES: readonly (readonly [string, string, string | undefined])[] = [
  ['plain-text', '<style>p{color:red}</style><P>Hello <b>world</b></P><SCRIPT>x()</SCRIPT>', 'Hello world'],
  ['plain-text', 'a<br>b<BR/>c<li>d</li>  e\t\tf', 'a\nb\ncd\ne f'],
  ['plain-text', '[docs](https://x.dev) **bold** ~~gone~~ `code` _em_ snake_case', 'docs bold gone code em snake_case'],
  ['plain-text', '&amp;lt; &nbsp;&quot;q&quot; &#39;s&#39;', '&lt; "q" \'s\''],
  ['plain-text', 'x < y and y > z', 'x < y and y > z'],
  ['plain-text', '<div></div>', undefined],
  ['markdown', 'one\ntwo\n\n\nthree\r\n  four', 'one two\n\nthree four'],
  ['markdown', 'single line', undefined],
  ['markdown', '- a\n- b', undefined],
  ['markdown', 'intro\n  1. first', undefined],
  ['json-pretty', '{"a":[1,{}],"id":12345678901234567890}', '{\n  "a": [\n    1,\n    {}\n  ],\n  "id": 12345678901234567890\n}'],
  ['json-pretty', '{not json}', undefined],
  ['json-pretty', '"just a string"', undefined],
  ['json-minify', ' [ 1, {"a" : "b c", "e": "\\u00e9"} ] ', '[1,{"a":"b c","e":"\\u00e9"}]'],
  ['json-minify', '{"open": ', undefined],
  [
    'csv-markdown',
    'name,note\r\n"Smith, J","said ""hi"""\r\n"multi\nline",x|y',
    '| name | note |\n| --- | --- |\n| Smith, J | said "hi" |\n| multi line | x\\|y |',
  ],
  ['csv-markdown', 'h1,h2\r1,2', '| h1 | h2 |\n| --- | --- |\n| 1 | 2 |'],
  ['csv-markdown', 'a\tb\n1\t2', '| a | b |\n| --- | --- |\n| 1 | 2 |'],
  ['csv-markdown', 'a,b,c\n1\n\n,,\n', '| a | b | c |\n| --- | --- | --- |\n| 1 |  |  |'],
  ['csv-markdown', 'a,b\n"open,2', undefined],
  ['csv-markdown', 'a,b', undefined],
  ['csv-markdown', 'no delimiter\nhere', undefined],
  ['url-markdown', 'www.Example.com/a?b=1', '[example.com](https://www.example.com/a?b=1)'],
  ['url-markdown', 'not a link', undefined],
  ['url-strip-tracking', 'shop.example.com/p?utm_source=news&id=7', 'https://shop.example.com/p?id=7'],
  ['url-strip-tracking', 'https://example.com/?id=7', undefined],
  ['url-domain', 'https://WWW.example.org/x', 'example.org'],
  ['url-query-json', 'example.com/?a=1&b=two', '{\n  "a": "1",\n  "b": "two"\n}'],
  ['url-query-json', 'example.com/', undefined],
  ['url-html-anchor', 'https://example.com/?q="a"&b=<x>', '<a href="https://example.com/?q=%22a%22&amp;b=%3Cx%3E">example.com</a>'],
  ['url-punycode-decode', 'https://xn--mnchen-3ya.de/karte', 'https://münchen.de/karte'],
  ['url-punycode-decode', 'https://example.de/', undefined],
  ['url-encode', "a b&c/é-_.!~*'()", "a%20b%26c%2F%C3%A9-_.!~*'()"],
  ['url-encode', '   ', undefined],
  ['url-decode', 'a%20b%C3%A9', 'a bé'],
  ['url-decode', '100%', undefined],
  ['url-decode', '%C3%28', undefined],
  ['base64-encode', 'héllo', 'aMOpbGxv'],
  ['base64-encode', '', undefined],
  ['base64-decode', '  aGk=  ', 'hi'],
  ['base64-decode', 'aMOpbGxv', 'héllo'],
  ['base64-decode', 'abc', undefined],
  ['base64-decode', '/w==', undefined], // not UTF-8
  ['base64-decode', 'a=bc', undefined],
  [
    'jwt-inspect',
    ` ${jwt} `,
    JSON.stringify({ warning: JWT_RESULT_WARNING, header: jwtHeader, payload: jwtPayload, signature: 'sig-_x' }, null, 2),
  ],
  ['jwt-inspect', `${b64url('not json')}.${b64url(jwtPayload)}.sig`, undefined],
  ['jwt-inspect', `${b64url(jwtHeader)}.${b64url(jwtPayload)}`, undefined],
  ['jwt-inspect', `${b64url(jwtHeader)}.${b64url(jwtPayload)}.sig.extra`, undefined],
  ['yaml-format', 'key:\tvalue  \r\n\tnested: 1\r\n- item\t\n', 'key:  value\n  nested: 1\n- item'],
  ['yaml-format', '--- name: x  ', '--- name: x'],
  ['yaml-format', 'a: {b: 1}', undefined],
  ['yaml-format', 'plain words', undefined],
  [
    'xml-format',
    '<?xml version="1.0"?>\n<root>  <item id="1">text</item><empty/><!-- note --></root>',
    '<?xml version="1.0"?>\n<root>\n  <item id="1">\n    text\n  </item>\n  <empty/>\n  <!-- note -->\n</root>',
  ],
  ['xml-format', '<a><b></a></b>', undefined],
  ['xml-format', '<a><b></b>', undefined],
  ['xml-format', '</a>', undefined],
  ['xml-format', 'text <a></a>', undefined],
  [
    'sql-format',
    "select id, name from users u left join orders o on o.uid = u.id where note = 'from   here' group by id order by name limit 5",
    "SELECT id, name\nFROM USERS U\nLEFT JOIN ORDERS O ON O.uid = u.id\nWHERE NOTE = 'from   here'\nGROUP BY ID\nORDER BY NAME\nLIMIT 5",
  ],
  ['sql-format', '  update t\n\tset a = 1 -- keep  this\nwhere b', 'UPDATE t\nSET A = 1 -- keep  this\nWHERE B'],
  ['sql-format', 'show tables', undefined],
  ['json-to-ts', '{"id": 1, "tags": ["a"]}', 'export interface Root {\n  id: number;\n  tags: string[];\n}'],
  ['json-to-ts', '[1, "a"]', 'export type Root = (number | string)[];'],
  ['json-to-ts', 'plain', undefined],
  ['escape-json-string', 'say "hi"\n', '"say \\"hi\\"\\n"'],
  ['escape-json-string', '', undefined],
  ['unescape-json-string', ' "a\\tb \\u00e9" ', 'a\tb é'],
  ['unescape-json-string', '"unterminated', undefined],
  ['unescape-json-string', '"a" "b"', undefined],
  ['strip-comments', 'fetch(https://x.dev/api) // call\nlet a = 1; /* b */', 'fetch(https://x.dev/api)\nlet a = 1;'],
  ['strip-comments', 'let a = 1;', undefined],
  ['dedent', '    a\n      b\n\n    c', 'a\n  b\n\nc'],
  ['dedent', '\ta\n\t\tb', 'a\n\tb'],
  ['dedent', 'a\n  b', undefined],
  ['tabs-to-spaces', 'a\tb\n\tc', 'a  b\n  c'],
  ['tabs-to-spaces', 'none', undefined],
  ['spaces-to-tabs', '  a\n     b\n c', '\ta\n\t\t b\n c'],
  ['spaces-to-tabs', ' a', undefined],
  ['wrap-code-fence', '  x = 1\n', '```\nx = 1\n```'],
  ['wrap-code-fence', '```js\nx\n```', undefined],
  ['strip-ansi', '\u001b[1;31mred\u001b[0m plain\u001b[?25l', 'red plain'],
  ['strip-ansi', 'plain', undefined],
  ['strip-shell-prompt', '$ npm test\n❯ ls\n  12:  foo()\n13\tbar\noutput', 'npm test\nls\nfoo()\nbar\noutput'],
  ['strip-shell-prompt', 'echo $HOME', undefined],
  ['escape-regex', 'a.b*(c)\\', 'a\\.b\\*\\(c\\)\\\\'],
  ['escape-regex', 'abc', undefined],
  ['line-sort', 'pear\r\napple\nBanana', 'apple\nBanana\npear'],
  ['line-sort', 'one line', undefined],
  ['line-dedupe', 'b\na\nb\r\na\nc', 'b\na\nc'],
  ['line-dedupe', 'one line', undefined],
  ['extract-urls', 'see https://a.dev/x and (HTTP://B.dev) then https://a.dev/x', 'https://a.dev/x\nHTTP://B.dev'],
  ['extract-urls', 'no links', undefined],
  ['extract-emails', 'mail a.b+c@ex-ample.co.uk, x@y.io; again a.b+c@ex-ample.co.uk', 'a.b+c@ex-ample.co.uk\nx@y.io'],
  ['extract-emails', 'nobody@home', undefined],
  ['timestamp-iso', ' 1700000000 ', '2023-11-14T22:13:20.000Z'],
  ['timestamp-iso', '1700000000123', '2023-11-14T22:13:20.123Z'],
  ['timestamp-iso', '170000000012', undefined],
  ['timestamp-unix', '2024-01-05', '1704412800'], // a date alone is UTC
  ['timestamp-unix', '2024-07-01T12:00:00', '1719849600'], // local, summer time (UTC-4)
  ['timestamp-unix', '2024-01-15T12:00:00', '1705338000'], // local, standard time (UTC-5)
  ['timestamp-unix', '2024-07-01T12:00:00Z', '1719835200'],
  ['timestamp-unix', 'Jan 5 2024', '1704430800'],
  ['timestamp-unix', '1969-12-31T23:59:59.5Z', '-1'],
  ['timestamp-unix', 'Part 3', undefined], // the engine would read March 2001
  ['timestamp-unix', 'meeting at 10:30', undefined],
  ['timestamp-unix', '2024-13-45', undefined],
  ['color-hex', '#FF000080', '#FF0000'],
  ['color-hex', 'RebeccaPurple', '#663399'],
  ['color-hex', 'rgb(300, 0, 0)', '#FF0000'],
  ['color-hex', 'nope', undefined],
  ['color-hex-alpha', '#FF000080', '#FF000080'],
  ['color-hex-alpha', '#FF0000', undefined],
  ['color-rgb', '#FF000080', 'rgb(255, 0, 0)'],
  ['color-rgba', '#FF000080', 'rgba(255, 0, 0, 0.502)'],
  ['color-rgba', '#FF0000', undefined],
  ['color-hsl', '#FF000080', 'hsl(0, 100%, 50%)'],
  ['color-hsla', '#FF000080', 'hsla(0, 100%, 50%, 0.502)'],
  ['color-hsla', '#FF0000', undefined],
  ['color-oklch', '#FF000080', 'oklch(62.8% 0.258 29.2 / 0.502)'],
  ['color-swiftui', '#FF000080', 'Color(red: 1, green: 0, blue: 0, opacity: 0.502)'],
  ['color-compose', '#FF000080', 'Color(0x80FF0000)'],
  ['color-css-var', '#FF000080', '--color: #FF000080;'],
  ['color-contrast', '#FF0000', '#FF0000 contrast\non white 4.00:1 (AA Large)\non black 5.25:1 (AA)\nluminance 0.2126'],
  ['color-formats', '#FF000080', RED_HALF_FORMATS],
  ['sha1', 'abc', 'a9993e364706816aba3e25717850c26c9cd0d89d'],
  ['sha256', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  [
    'sha512',
    'abc',
    'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f',
  ],
  ['sha256', '', undefined],
  ['no-such-transform', 'abc', undefined],
];

describe('applyTransform', () => {
  it.each(CASES)('%s of %j', (id, input, expected) => {
    expect(applyTransform(input, id)).toBe(expected);
  });

  it('has a case with a result for every transform', () => {
    const withResult = new Set(CASES.filter(([, , expected]) => expected !== undefined).map(([id]) => id));
    expect(TRANSFORM_IDS.filter((id) => !withResult.has(id))).toEqual([]);
  });

  it('puts the warnings on the punycode and JWT transforms', () => {
    expect(transformById('url-punycode-decode')?.warning).toBe(
      'This domain uses characters that can imitate another domain. Check it before trusting the link.',
    );
    expect(transformById('jwt-inspect')?.warning).toBe(
      'UNVERIFIED: decoded claims are untrusted until the signature is verified with the correct key.',
    );
  });

  it('stays quick on markup that never closes', () => {
    const text = '<style '.repeat(20_000) + '[x'.repeat(20_000) + '<br'.repeat(20_000);
    expect(applyTransform(text, 'plain-text')).toContain('[x[x');
  });
});

describe('suggestTransforms', () => {
  const ids = (text: string, type?: ClipType): string[] =>
    suggestTransforms(text, { type }).map((suggestion) => suggestion.id);

  it('offers Format JSON for one-line JSON, and neither JSON transform for broken JSON', () => {
    const suggestion = suggestTransforms('{"a":1}', { type: 'text' }).find((s) => s.id === 'json-pretty');
    expect(suggestion).toEqual({ id: 'json-pretty', label: 'Format JSON', output: '{\n  "a": 1\n}' });
    expect(ids('{"a":1}', 'text')).not.toContain('json-minify'); // it would not change the text
    expect(ids('{"a":1', 'text')).not.toContain('json-pretty');
    expect(ids('{"a":1', 'text')).not.toContain('json-minify');
  });

  it('offers neither Markdown nor Sort lines for a single line', () => {
    expect(ids('hello world', 'text')).not.toContain('markdown');
    expect(ids('hello world', 'text')).not.toContain('line-sort');
  });

  it('offers a password only its digests', () => {
    expect(ids('<b>hunter2</b>', 'password')).toEqual(['sha1', 'sha256', 'sha512']);
  });

  it("lists a kind's own transforms first, then the general ones, and leaves out other kinds'", () => {
    const suggestions = suggestTransforms('example.com/?utm_source=x&id=1', { type: 'link' });
    const list = suggestions.map((s) => s.id);
    expect(list.slice(0, 4)).toEqual(['url-markdown', 'url-strip-tracking', 'url-domain', 'url-query-json']);
    expect(suggestions.find((s) => s.id === 'url-strip-tracking')?.output).toBe('https://example.com/?id=1');
    expect(list).toContain('url-encode');
    expect(list.some((id) => id.startsWith('color-'))).toBe(false);
  });

  it('offers no alpha variants for an opaque colour', () => {
    const list = ids('#FF0000', 'color');
    expect(list).toContain('color-rgb');
    expect(list).not.toContain('color-hex'); // the same text
    for (const id of ['color-hex-alpha', 'color-rgba', 'color-hsla']) expect(list).not.toContain(id);
  });

  it('tries every transform when no kind is given', () => {
    const list = ids('#FF000080');
    expect(list).toContain('color-rgba');
    expect(list).toContain('sha256');
  });
});

describe('digestText', () => {
  it.each([
    ['sha256', 'base64', 'ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='],
    ['sha1', 'hex', 'a9993e364706816aba3e25717850c26c9cd0d89d'],
  ] as const)('%s in %s', (algorithm, encoding, expected) => {
    expect(digestText('abc', algorithm, encoding)).toBe(expected);
  });

  it('hashes the UTF-8 bytes and gives nothing for an empty text', () => {
    const expected = createHash('sha512').update(Buffer.from('é ✓', 'utf8')).digest('hex');
    expect(digestText('é ✓', 'sha512', 'hex')).toBe(expected);
    expect(digestText('', 'sha512', 'hex')).toBeUndefined();
  });
});

describe('parseJsonCheck', () => {
  it('gives the value of valid JSON', () => {
    expect(parseJsonCheck(' {"a": [1]} ')).toEqual({ valid: true, value: { a: [1] } });
  });

  it("gives the parser's message for invalid JSON", () => {
    let message = '';
    try {
      JSON.parse('{"a": }');
    } catch (error) {
      message = (error as Error).message;
    }
    expect(parseJsonCheck('{"a": }')).toEqual({ valid: false, error: message });
    expect(message).not.toBe('');
  });
});

describe('extract-emails', () => {
  it('finds what the address pattern finds, on random short texts', () => {
    const pattern = /[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}/g;
    const alphabets = ['aab.@', 'ab.ab.@ab.-+ ', 'aab.@@.+-_1 ,é', 'aabZ.@-1 '];
    let seed = 7;
    const random = (): number => {
      seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
      return seed / 2_147_483_648;
    };
    for (let round = 0; round < 3000; round++) {
      const alphabet = alphabets[round % alphabets.length] ?? '';
      const length = 1 + Math.floor(random() * 24);
      let text = '';
      for (let i = 0; i < length; i++) text += alphabet[Math.floor(random() * alphabet.length)];
      const expected = [...new Set(Array.from(text.matchAll(pattern), (m) => m[0]))];
      expect(applyTransform(text, 'extract-emails'), text).toBe(expected.length === 0 ? undefined : expected.join('\n'));
    }
  });

  it('stays quick on a long word before an "@"', () => {
    expect(applyTransform(`${'a'.repeat(200_000)}@host`, 'extract-emails')).toBeUndefined();
  });
});
