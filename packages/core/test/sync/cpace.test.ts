// The PIN exchange: agreement, failure on a wrong PIN or a bad share, the padding rule, and the shared
// vectors (made by an independent implementation) that every device must reproduce.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { bytesToHex } from '@noble/hashes/utils.js';
import { base64Decode, base64Encode } from '../../src/keys/bytes.ts';
import * as labels from '../../src/keys/labels.ts';
import {
  checkConfirmationTag,
  confirmationTag,
  cpaceIsk,
  cpaceStart,
  generatorString,
  leb128,
  pakeKey,
} from '../../src/sync/cpace.ts';

interface CpaceCase {
  name: string;
  password: string;
  sessionId: string;
  paddingLength: number;
  generatorStringHex: string;
  initiatorSecret: string;
  responderSecret: string;
  initiatorShare: string;
  responderShare: string;
  iskHex: string;
  confirmationKey: string;
  wrapKey: string;
  initiatorTag: string;
  responderTag: string;
}
const vectors = JSON.parse(readFileSync(new URL('../../../../testdata/pairing.json', import.meta.url), 'utf8')) as {
  labels: Record<string, string>;
  cpace: CpaceCase[];
};

const SESSION = '0a1b2c3d4e5f';

/** A random source whose draw reads as the given scalar. */
const drawing = (secret: string) => () => {
  const out = new Uint8Array(64);
  out.set(base64Decode(secret));
  return out;
};

describe('cpace', () => {
  it('gives both sides one ISK from one password, with fresh shares each start', () => {
    const inviter = cpaceStart('482913', SESSION);
    const joiner = cpaceStart('482913', SESSION);
    expect(inviter.share).not.toBe(joiner.share);
    expect(cpaceStart('482913', SESSION).share).not.toBe(inviter.share);
    const a = cpaceIsk(inviter, joiner.share, SESSION, 'initiator');
    const b = cpaceIsk(joiner, inviter.share, SESSION, 'responder');
    expect(a).toHaveLength(64);
    expect(bytesToHex(a)).toBe(bytesToHex(b));
    expect(checkConfirmationTag(a, 'responder', SESSION, confirmationTag(b, 'responder', SESSION))).toBe(true);
    // The roles place the shares: both claiming one role disagree.
    expect(bytesToHex(cpaceIsk(joiner, inviter.share, SESSION, 'initiator'))).not.toBe(bytesToHex(a));
  });

  it('breaks the tag when the passwords or session ids differ', () => {
    const inviter = cpaceStart('482913', SESSION);
    const wrongPin = cpaceStart('482914', SESSION);
    const otherSession = cpaceStart('482913', 'ffffffffffff');
    const isk = cpaceIsk(inviter, wrongPin.share, SESSION, 'initiator');
    const theirs = cpaceIsk(wrongPin, inviter.share, SESSION, 'responder');
    expect(checkConfirmationTag(isk, 'responder', SESSION, confirmationTag(theirs, 'responder', SESSION))).toBe(false);
    const moved = cpaceIsk(otherSession, inviter.share, SESSION, 'responder');
    expect(checkConfirmationTag(isk, 'responder', SESSION, confirmationTag(moved, 'responder', SESSION))).toBe(false);
    const tag = confirmationTag(isk, 'responder', SESSION);
    expect(checkConfirmationTag(isk, 'responder', SESSION, tag.slice(0, -1))).toBe(false);
    expect(checkConfirmationTag(isk, 'initiator', SESSION, tag)).toBe(false);
  });

  it.each([
    ['the identity element', base64Encode(new Uint8Array(32)), 'degenerate PAKE shared point'],
    ['a non-canonical encoding', base64Encode(new Uint8Array(32).fill(0xff)), /./],
    ['a negative field element', base64Encode(Uint8Array.of(1, ...new Uint8Array(31))), /./],
    ['31 bytes', base64Encode(new Uint8Array(31)), /./],
    ['bad base64', '!!!!', 'Invalid base64 input.'],
  ])('refuses a peer share that is %s', (_name, share, message) => {
    expect(() => cpaceIsk(cpaceStart('482913', SESSION), share, SESSION, 'responder')).toThrow(message);
  });

  it.each([
    ['zero', base64Encode(new Uint8Array(32))],
    ['the group order or more', base64Encode(new Uint8Array(32).fill(0xff))],
    ['short', base64Encode(new Uint8Array(16).fill(1))],
    ['not base64', '%%%'],
  ])('refuses an own secret that is %s', (_name, secret) => {
    const peer = cpaceStart('482913', SESSION);
    expect(() => cpaceIsk({ share: peer.share, secret }, peer.share, SESSION, 'initiator')).toThrow('invalid PAKE secret');
  });

  it('draws again on a zero scalar and gives up after eight', () => {
    let draws = 0;
    const zeros = () => {
      draws += 1;
      return new Uint8Array(64);
    };
    expect(() => cpaceStart('482913', SESSION, '', zeros)).toThrow('failed to sample PAKE scalar');
    expect(draws).toBe(8);
    const secret = vectors.cpace[0]?.initiatorSecret ?? '';
    let calls = 0;
    const zeroThenScalar = (count: number) => (calls++ === 0 ? new Uint8Array(count) : drawing(secret)());
    expect(cpaceStart('482913', SESSION, '', zeroThenScalar).secret).toBe(secret);
  });

  it('pads a 6-character password with a 12-character session id by 102 zero bytes', () => {
    const text = generatorString('482913', SESSION);
    // 18 for the domain, 7 for the password, 1 + 102 for the padding, 1 for the channel, 13 for the session.
    expect(text.length).toBe(18 + 7 + 103 + 1 + 13);
    expect(text[25]).toBe(102);
    expect(text.slice(26, 128).every((byte) => byte === 0)).toBe(true);
  });

  it.each([
    [0, [0]],
    [127, [0x7f]],
    [128, [0x80, 0x01]],
    [300, [0xac, 0x02]],
    [16384, [0x80, 0x80, 0x01]],
  ])('writes the length %i as LEB128', (length, bytes) => {
    expect([...leb128(length)]).toEqual(bytes);
  });

  it('uses the fixed labels, all distinct', () => {
    const ours = [
      labels.PAKE_CONFIRM_INFO,
      labels.PAKE_WRAP_INFO,
      labels.PAKE_INITIATOR_ROLE,
      labels.PAKE_RESPONDER_ROLE,
      labels.PAIRING_SIGNATURE_V3,
      labels.PAIRING_SIGNATURE_V2,
    ];
    expect(ours).toEqual(Object.values(vectors.labels));
    expect(new Set(ours).size).toBe(ours.length);
  });

  it.each(vectors.cpace.map((vector) => [vector.name, vector] as const))('reproduces the shared vector: %s', (_name, vector) => {
    expect(bytesToHex(generatorString(vector.password, vector.sessionId))).toBe(vector.generatorStringHex);
    const inviter = cpaceStart(vector.password, vector.sessionId, '', drawing(vector.initiatorSecret));
    const joiner = cpaceStart(vector.password, vector.sessionId, '', drawing(vector.responderSecret));
    expect(inviter).toEqual({ share: vector.initiatorShare, secret: vector.initiatorSecret });
    expect(joiner).toEqual({ share: vector.responderShare, secret: vector.responderSecret });
    for (const isk of [
      cpaceIsk(inviter, joiner.share, vector.sessionId, 'initiator'),
      cpaceIsk(joiner, inviter.share, vector.sessionId, 'responder'),
    ]) {
      expect(bytesToHex(isk)).toBe(vector.iskHex);
      expect(base64Encode(pakeKey(isk, 'confirmation'))).toBe(vector.confirmationKey);
      expect(base64Encode(pakeKey(isk, 'wrap'))).toBe(vector.wrapKey);
      expect(confirmationTag(isk, 'initiator', vector.sessionId)).toBe(vector.initiatorTag);
      expect(confirmationTag(isk, 'responder', vector.sessionId)).toBe(vector.responderTag);
    }
  });
});
