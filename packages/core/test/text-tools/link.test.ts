import { describe, expect, it } from 'vitest';
import {
  decodeIdnLink,
  isTrackingParam,
  parseLooseUrl,
  punycodeDecode,
  queryToJson,
  stripTrackingParams,
} from '../../src/text-tools/link.ts';

describe('parseLooseUrl', () => {
  it.each([
    ['example.com/path', 'https://example.com/path'],
    ['  ftp://files.example.org/a ', 'ftp://files.example.org/a'],
    ['localhost:3000', undefined], // no dot in the host
    ['two words.com', undefined],
    ['', undefined],
    ['https://exa mple.com', undefined],
  ])('%j', (text, href) => {
    expect(parseLooseUrl(text)?.href).toBe(href);
  });
});

describe('tracking parameters', () => {
  it.each([
    ['utm_source', true],
    ['UTM_Medium', true],
    ['fbclid', true],
    ['hsa_cam', true],
    ['_hsenc', true],
    ['id', false],
    ['utm', false],
  ])('isTrackingParam(%j) is %s', (name, expected) => {
    expect(isTrackingParam(name)).toBe(expected);
  });

  it.each([
    ['keeps only the ordinary parameter', 'https://shop.example.com/p?utm_source=news&id=7', 'https://shop.example.com/p?id=7'],
    [
      'keeps the order and encoding of the others, drops every value of a tracking name',
      'https://example.com/?b=2&gclid=x&a=hello%20world&gclid=y&c=1#top',
      'https://example.com/?b=2&a=hello%20world&c=1#top',
    ],
    ['drops the question mark when nothing is left', 'example.com/a?fbclid=abc&utm_campaign=z', 'https://example.com/a'],
    ['gives none without tracking parameters', 'https://example.com/?q=1&page=2', undefined],
    ['gives none without a query', 'https://example.com/', undefined],
    ['gives none for a non-link', 'not a link', undefined],
  ])('%s', (_name, text, expected) => {
    expect(stripTrackingParams(text)).toBe(expected);
  });
});

describe('queryToJson', () => {
  it('lists the values of a name given twice, in order of first appearance', () => {
    expect(queryToJson('example.com/?tag=a&q=x%20y&tag=b')).toBe(
      JSON.stringify({ tag: ['a', 'b'], q: 'x y' }, null, 2),
    );
  });

  it('treats "__proto__" as an ordinary name', () => {
    expect(JSON.parse(queryToJson('https://example.com/?__proto__=1')!)).toEqual(JSON.parse('{"__proto__":"1"}'));
  });

  it.each([['https://example.com/'], ['no link']])('gives none for %j', (text) => {
    expect(queryToJson(text)).toBeUndefined();
  });
});

describe('Punycode and IDN links', () => {
  it.each([
    // RFC 3492 and common examples
    ['bcher-kva', 'bücher'],
    ['mnchen-3ya', 'münchen'],
    ['wgv71a119e', '日本語'],
    ['egbpdaj6bu4bxfgehfvwxn', 'ليهمابتكلموشعربي؟'],
    ['-> $1.00 <--', '-> $1.00 <-'],
    ['abc', '\u0082\u0081\u0080'],
    ['bcher-kv', undefined], // ends in the middle of a number
    ['bcher-kv!', undefined], // "!" is not a digit
    ['99999999999', undefined], // overflow
  ])('punycodeDecode(%j)', (label, expected) => {
    expect(punycodeDecode(label)).toBe(expected);
  });

  it.each([
    ['https://xn--bcher-kva.example/buy?x=1', 'https://bücher.example/buy?x=1'],
    ['XN--MNCHEN-3YA.de/karte', 'https://münchen.de/karte'],
    ['https://bücher.example/', 'https://bücher.example/'], // the URL parser stores it as Punycode
    ['https://xn--zzzzzzzzzzzz.example/', undefined], // invalid tail
    ['https://example.com/', undefined], // nothing to decode
    ['nonsense', undefined],
  ])('decodeIdnLink(%j)', (text, expected) => {
    expect(decodeIdnLink(text)).toBe(expected);
  });
});
