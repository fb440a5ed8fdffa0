import { describe, expect, it } from 'vitest';
import { classifyContent } from '../../src/capture/classify.ts';
import {
  detectCodeLanguage,
  hasClosedHtmlElement,
  hasCssRule,
  looksLikeCode,
  looksLikeCodeLine,
} from '../../src/capture/code-detect.ts';
import { domainOf, isMagicLink, withScheme } from '../../src/capture/links.ts';
import { looksLikeAddressWords, looksLikePlaceName, trackingCarrier } from '../../src/capture/places.ts';
import {
  containsOtpSecretUri,
  hasCredentialAssignment,
  isCardNumber,
  isRecoveryKey,
  luhnValid,
} from '../../src/capture/secrets.ts';
import { strictColorHex } from '../../src/capture/color-hex.ts';

describe('isCardNumber', () => {
  it.each([
    ['4111111111111111', true],
    ['4111-1111-1111-1111', true],
    ['  5500 0000 0000 0004 ', true],
    ['378282246310005', true], // 15-digit issuer prefix 37
    ['4111111111111112', false], // Luhn fails
    ['1234567812345670', false], // no issuer prefix, ungrouped
    ['1234 5678 1234 5670', true], // grouped numbers need no prefix
    ['4111 1111 1111', false], // 12 digits
    ['4111 1111 1111 1111 1111', false], // 20 digits
    ['4111.1111.1111.1111', false], // dots are not card separators
  ])('%j is %s', (text, expected) => {
    expect(isCardNumber(text)).toBe(expected);
  });

  it('doubles every second digit from the right', () => {
    expect(luhnValid('79927398713')).toBe(true);
    expect(luhnValid('79927398710')).toBe(false);
  });
});

describe('hasCredentialAssignment', () => {
  it.each([
    ['password: hunter2!', true], // mixed classes
    ['PASSWORD="correcthorsebattery"', true], // 12 or more characters
    ['client_secret = 9f8e7d6c5b', true],
    ['refresh-token: abc123xyz', true],
    ['pwd=abcdef', false], // one class, short
    ['password: 123456', false], // one class, short
    ['password: changeme', false],
    ['password = your_password', false],
    ['password: xxxxxxxx', false],
    ['password: ********', false],
    ['password: <secret-value>', false],
    ['password: ${DB_PASSWORD}', false],
    ['password: abc', false], // shorter than 6
    ['the password is long and hard', false], // no ":" or "="
    ['db_password=Sup3r!', false], // "_" joins the words, so no word boundary
    ['password: example\npassword: R3al!pass', true], // a placeholder does not hide a later real value
  ])('%j is %s', (text, expected) => {
    expect(hasCredentialAssignment(text)).toBe(expected);
  });
});

describe('isMagicLink', () => {
  it.each([
    ['https://example.com/magic?code=123456', true],
    ['www.example.com/verify-email?sig=abcdef', true],
    ['https://example.com/Auth/Callback?SessionId=abcdef', true],
    ['https://example.com/login?token=abcde', false], // value too short
    ['https://example.com/home?token=abcdef', false], // no sign-in word in the path
    ['https://example.com/login?next=abcdefgh', false], // no token-like parameter
    ['https://example.com/login?token=abcdef more', false], // not one link
  ])('%j is %s', (text, expected) => {
    expect(isMagicLink(text)).toBe(expected);
  });
});

describe('links', () => {
  it.each([
    ['https://www.Example.COM:8080/x', 'example.com'],
    ['http://deploy:pa55word@git.example.com/', 'git.example.com'],
    ['www.example.org', 'example.org'],
    ['example.net/path?q', 'example.net'],
    ['', undefined],
  ])('domainOf(%j) is %j', (text, expected) => {
    expect(domainOf(text)).toBe(expected);
  });

  it.each([
    ['example.com', 'https://example.com'],
    ['ftp://example.com', 'ftp://example.com'],
    ['mailto:a@b.c', 'https://mailto:a@b.c'], // no "://", so no scheme
  ])('withScheme(%j)', (text, expected) => {
    expect(withScheme(text)).toBe(expected);
  });
});

describe('trackingCarrier', () => {
  it.each([
    ['1Z999AA10123456784', 'ups'],
    ['1z 999 aa1 0123 4567 84', 'ups'],
    ['123456789012', 'fedex'],
    ['123456789012345', 'fedex'],
    ['9400 1000 0000 0000 0000', 'usps'],
    ['9400100000000000000000', 'usps'],
    ['12345678901234', undefined],
    ['1Z999AA1012345678', undefined],
  ])('%j → %j', (text, expected) => {
    expect(trackingCarrier(text)).toBe(expected);
  });
});

describe('places', () => {
  it.each([
    ['Sector 21 Market Noida', true],
    ['Connaught Place, Block A, New Delhi', true],
    ['Gare du Nord Station', true],
    ['Shivaji Nagar, Pune, Maharashtra', true],
    ['Park', false], // too few words
    ['Central Park on Sunday', false], // a day word
    ['Station at 10:30 please', false], // a time
    ['Is this the right road?', false],
    ['Main Street, x, Springfield', false], // a part of one character
    ['The cat sat on the mat', false], // no place word
  ])('looksLikePlaceName(%j) is %s', (text, expected) => {
    expect(looksLikePlaceName(text)).toBe(expected);
  });

  it.each([
    ['Rue de Rivoli 99, Paris', true],
    ['12 34 56', false],
    ['Müller Straße', true],
    ['Meet me Monday', false],
    ['a@b.co home', false],
  ])('looksLikeAddressWords(%j) is %s', (text, expected) => {
    expect(looksLikeAddressWords(text)).toBe(expected);
  });
});

describe('code', () => {
  it.each([
    ['const x = 1;', true], // two single-line signs
    ['return;', true],
    ['Hello (world);', false], // one sign only
    ['ab', false],
    ['$ npm test\n> vondo@0.6.0 test', true], // a prompt line first
    ['[1, 2,\n 3]', true], // JSON
    ['if (a) {\n  b();\n}\nnote', true],
    ['# one\n# two\nplain words', false], // comment lines are not counted; prose is no code
    ['Dear Sam,\nthanks for the notes.\nSee you.', false],
    ['    at render (app.js:10:5)\n    at main (app.js:2:1)', true],
  ])('looksLikeCode(%j) is %s', (text, expected) => {
    expect(looksLikeCode(text)).toBe(expected);
  });

  it.each([
    ['SELECT * FROM users', true],
    ['docker ps', true],
    ['Get-ChildItem -Path C:\\', true],
    ['just some words', false],
  ])('looksLikeCodeLine(%j) is %s', (text, expected) => {
    expect(looksLikeCodeLine(text)).toBe(expected);
  });

  it.each([
    ['#!/bin/bash\necho hi', 'Shell'],
    ['# setup\n\nexport PATH=/opt/bin:$PATH', 'Shell'],
    ['import os\nfor f in os.listdir("."):\n    print(f)', 'Python'],
    ['interface User {\n  name: string;\n}', 'TypeScript'],
    ['const names: string[] = [];', 'TypeScript'],
    ['const add = (a, b) => a + b;', 'JavaScript'],
    ['select id from t where x = 1', 'SQL'],
    ['{"a": [1, 2]}', 'JSON'],
    ['fn main() {\n    println!("hi");\n}', 'Rust'],
    ['package main\n\nfunc main() {}', 'Go'],
    ['System.out.println("hi");', 'Java'],
    ['using System;\nclass A {}', 'C#'],
    ['val x = 3', 'Kotlin'],
    ['<?php echo 1; ?>', 'PHP'],
    ['puts "hi"', 'Ruby'],
    ['<div class="a">hi</div>', 'HTML'],
    ['.btn { color: red; }', 'CSS'],
    ['name: vondo\nversion: 1', 'YAML'],
    ['just prose', undefined],
  ])('detectCodeLanguage(%j) is %j', (text, expected) => {
    expect(detectCodeLanguage(text)).toBe(expected);
  });
});

describe('small tests', () => {
  it.each([
    ['vondo-rk1 abcd efgh ijkl mnop qrst uvwx yz23 4567 abcd efgh', true],
    ['VONDO-RK1-AB-CD-EF-GH-IJ-KL-MN-OP-QR-ST', true],
    ['VONDO-RK1 ABCD EFGH IJKL MNOP QRST UVWX YZ23 4567 ABCD', false], // nine groups
    ['VONDO-RK1 ABCDE FGHI JKLM NOPQ RSTU VWXY Z234 5678 ABCD EFGH', false], // a group of five
  ])('isRecoveryKey(%j) is %s', (text, expected) => {
    expect(isRecoveryKey(text)).toBe(expected);
  });

  it.each([
    ['#F00F', '#ff0000'],
    ['#f008', '#ff000088'],
    ['rgb(0 128 255)', '#0080ff'],
    ['rgb(0, 300, 0)', undefined], // strict
    ['white', undefined], // no names
  ])('strictColorHex(%j) is %j', (text, expected) => {
    expect(strictColorHex(text)).toBe(expected);
  });
});

describe('linear-time language rules', () => {
  // The HTML and CSS rules run as hand-written scans; they must agree with the expressions they
  // replace on every input. Seeded random texts made of the pieces that matter.
  const HTML = /<([a-z][\w-]*)\b[^<>]*>[\s\S]*?<\/\1\s*>/i;
  const CSS = /^[.#]?[\w-]+\s*\{[^}]+\}/m;
  const PIECES = ['<a', '<ab', '<Ab-c', '</a', '</AB', '</ab-', '</ab-c', '<', '>', '>', '>', '/', ' ', '\n', 'a', 'b', '-', '_1', '{', '}', '.', '#'];

  function* texts(seed: number, count: number): Generator<string> {
    let state = seed;
    const random = () => {
      state = (state + 0x6d2b79f5) >>> 0;
      let t = Math.imul(state ^ (state >>> 15), state | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 0x1_0000_0000;
    };
    for (let i = 0; i < count; i++) {
      const length = 2 + Math.floor(random() * 14);
      yield Array.from({ length }, () => PIECES[Math.floor(random() * PIECES.length)]).join('');
    }
  }

  it('agree with the original expressions on 50,000 random texts', () => {
    const mismatches: string[] = [];
    for (const text of texts(7, 50_000)) {
      if (hasClosedHtmlElement(text) !== HTML.test(text)) mismatches.push(`html ${JSON.stringify(text)}`);
      if (hasCssRule(text) !== CSS.test(text)) mismatches.push(`css ${JSON.stringify(text)}`);
    }
    expect(mismatches.slice(0, 5)).toEqual([]);
  });

  it.each([
    ['<ab-c>x</ab>', true], // the name may stop at a boundary inside it
    ['<ab-c>x</ab-c >', true],
    ['<AB>x</ab>', true],
    ['<ab->x</ab->', false], // no boundary after a trailing hyphen
    ['<a x<b>', false],
    ['</a><a>', false],
  ])('hasClosedHtmlElement(%j) is %s', (text, expected) => {
    expect(hasClosedHtmlElement(text)).toBe(expected);
    expect(HTML.test(text)).toBe(expected);
  });

  it('classify a large log full of unclosed tags', () => {
    const log = '    at com.example.Foo.<init>(Foo.java:10)\n'.repeat(20_000);
    expect(classifyContent({ content: log }).type).toBe('code');
    expect(detectCodeLanguage('a {\n'.repeat(50_000))).toBeUndefined();
  });
});

describe('one-time-password secret URIs', () => {
  const ORIGINAL = /\botpauth:\/\/[^\s]+[?&]secret=[A-Z2-7]{8,}/i;
  const PIECES = ['otpauth://', 'OTPAUTH://', 'x', '-', '_', ' ', '\n', '?secret=', '&SECRET=', 'ABCDEFGH', 'abc234', '2', '?', 'o'];

  it('agrees with the original expression on 50,000 random texts', () => {
    let state = 11;
    const random = () => {
      state = (state * 1_664_525 + 1_013_904_223) >>> 0;
      return state / 0x1_0000_0000;
    };
    const mismatches: string[] = [];
    for (let i = 0; i < 50_000; i++) {
      const length = 1 + Math.floor(random() * 10);
      const text = Array.from({ length }, () => PIECES[Math.floor(random() * PIECES.length)]).join('');
      if (containsOtpSecretUri(text) !== ORIGINAL.test(text)) mismatches.push(text);
    }
    expect(mismatches.slice(0, 5)).toEqual([]);
  });

  it('handles a long run of repeated prefixes', () => {
    expect(containsOtpSecretUri('x-otpauth://'.repeat(100_000))).toBe(false);
  });
});
