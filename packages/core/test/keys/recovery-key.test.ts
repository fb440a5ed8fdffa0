import { describe, expect, it } from 'vitest';
import { sha256 } from '@noble/hashes/sha2.js';
import { base64Encode } from '../../src/keys/bytes.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { decodeRecoveryKey, encodeRecoveryKey, RecoveryKeyError } from '../../src/keys/recovery-key.ts';

const NOT_A_KEY = 'This is not a Vondo recovery key. It starts with VONDO-RK1.';
const BAD_CHARACTER =
  'This recovery key has a character that does not belong in one. Paste it again from where you saved it.';
const MISTYPED = 'This recovery key is incomplete or mistyped. Paste the whole key again from where you saved it.';

function failure(text: string): string {
  try {
    decodeRecoveryKey(text);
  } catch (error) {
    expect(error).toBeInstanceOf(RecoveryKeyError);
    return (error as Error).message;
  }
  return 'parsed';
}

describe('recovery keys', () => {
  const group = newGroupKey();
  const text = encodeRecoveryKey(group);

  it('writes a key made here as 20 groups after the prefix and reads it back', () => {
    expect(text).toMatch(/^VONDO-RK1(-[0-9A-HJKMNP-TV-Z]{1,4}){20}$/u);
    expect(text.replace(/^VONDO-RK1/u, '').replaceAll('-', '')).toHaveLength(77);
    expect(decodeRecoveryKey(text)).toEqual(group);
  });

  it.each([
    ['lower case', (t: string) => t.toLowerCase()],
    ['spaces for hyphens', (t: string) => t.replaceAll('-', ' ')],
    ['no separators, line breaks', (t: string) => t.replaceAll('-', '').replace(/(.{10})/gu, '$1\n')],
    ['O for 0 and l for 1', (t: string) => t.slice(0, 9) + t.slice(9).replaceAll('0', 'O').replaceAll('1', 'l')],
    ['I for 1', (t: string) => t.slice(0, 9) + t.slice(9).replaceAll('1', 'I')],
    ['the prefix ending in I', (t: string) => t.replace('VONDO-RK1', 'VONDO-RKI')],
    ['the prefix ending in l', (t: string) => t.replace('VONDO-RK1', 'vondo-rkl')],
  ])('tolerates %s', (_name, variant) => {
    expect(decodeRecoveryKey(variant(text))).toEqual(group);
  });

  it('reports a removed or an added character anywhere as incomplete or mistyped', () => {
    const body = text.slice('VONDO-RK1'.length).replaceAll('-', '');
    for (let at = 0; at < body.length; at += 1) {
      expect(failure(`VONDO-RK1${body.slice(0, at)}${body.slice(at + 1)}`)).toBe(MISTYPED);
      expect(failure(`VONDO-RK1${body.slice(0, at)}7${body.slice(at)}`)).toBe(MISTYPED);
    }
  });

  it('catches a changed character with the checksum', () => {
    const body = text.slice('VONDO-RK1'.length).replaceAll('-', '');
    let caught = 0;
    for (let at = 0; at < body.length - 1; at += 1) {
      const changed = body[at] === 'Z' ? 'Y' : 'Z';
      if (failure(`VONDO-RK1${body.slice(0, at)}${changed}${body.slice(at + 1)}`) === MISTYPED) caught += 1;
    }
    expect(caught).toBe(body.length - 1);
  });

  it.each([
    ['another prefix', 'VONDO-RK2-ABCD', NOT_A_KEY],
    ['no prefix', '1DRN-0RB7', NOT_A_KEY],
    ['empty', '', NOT_A_KEY],
    ['a U', 'VONDO-RK1-ABCU', BAD_CHARACTER],
    ['punctuation', 'VONDO-RK1-AB.C', BAD_CHARACTER],
    ['too short for a checksum', 'VONDO-RK1-0000-00', MISTYPED],
  ])('refuses %s', (_name, input, message) => {
    expect(failure(input)).toBe(message);
  });

  it('holds ids of up to 255 UTF-8 bytes', () => {
    const key = base64Encode(new Uint8Array(32).fill(9));
    const longest = { id: `${'é'.repeat(127)}x`, key };
    expect(decodeRecoveryKey(encodeRecoveryKey(longest))).toEqual(longest);
    for (const bad of [{ id: 'é'.repeat(128), key }, { id: '', key }, { id: 'k', key: key.slice(0, 43) }]) {
      expect(() => encodeRecoveryKey(bad)).toThrow("This device's encryption key is not valid.");
    }
  });

  it('refuses a well-formed key without an id', () => {
    const payload = new Uint8Array(33).fill(5);
    payload[0] = 0;
    const data = new Uint8Array([...payload, ...sha256(payload).slice(0, 4)]);
    let bits = '';
    for (const byte of data) bits += byte.toString(2).padStart(8, '0');
    bits = bits.padEnd(Math.ceil(bits.length / 5) * 5, '0');
    let body = '';
    for (let i = 0; i < bits.length; i += 5) body += '0123456789ABCDEFGHJKMNPQRSTVWXYZ'[parseInt(bits.slice(i, i + 5), 2)];
    expect(failure(`VONDO-RK1-${body}`)).toBe('This recovery key does not hold a usable key.');
  });
});
