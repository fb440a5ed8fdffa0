import { describe, expect, it, vi } from 'vitest';
import { openBlobBytes, sealBlobBytes } from '../../src/keys/blob-bytes.ts';
import { base64Decode, base64Encode, sameText } from '../../src/keys/bytes.ts';
import { openJson, openText, sealJson, sealText } from '../../src/keys/envelope.ts';
import { isValidGroupKey, newGroupKey } from '../../src/keys/group-key.ts';
import {
  checkIdentity,
  deviceIdMatches,
  deviceIdOf,
  isValidIdentity,
  newIdentity,
  signText,
  verifySignature,
} from '../../src/keys/identity.ts';
import { checkLanHello, derivePairKey, makeLanHello } from '../../src/keys/peers.ts';
import type { Envelope } from '../../src/records/types.ts';

describe('base64', () => {
  it.each([
    ['padded', 'QQ==', [0x41]],
    ['unpadded', 'QQ', [0x41]],
    ['stray low bits in the last character', 'QR', [0x41]],
    ['two bytes without padding', 'QUI', [0x41, 0x42]],
    ['empty', '', []],
  ])('decodes %s', (_name, text, bytes) => {
    expect([...base64Decode(text)]).toEqual(bytes);
  });

  it.each([['Q'], ['QUJDR'], ['ab-c'], ['ab_c'], ['a b='], ['QQ=A']])('refuses %j', (text) => {
    expect(() => base64Decode(text)).toThrow('Invalid base64 input.');
  });

  it('encodes with padding and round-trips every tail length', () => {
    for (let n = 0; n < 7; n += 1) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => 250 - i);
      const text = base64Encode(bytes);
      expect(text.length % 4).toBe(0);
      expect(base64Decode(text)).toEqual(bytes);
    }
  });

  it('compares texts by their bytes', () => {
    expect(sameText('proof', 'proof')).toBe(true);
    expect(sameText('proof', 'proog')).toBe(false);
    expect(sameText('é', 'e\u0301')).toBe(false);
  });
});

describe('identities', () => {
  const identity = newIdentity();
  const other = newIdentity();

  it('names a device by the first 12 characters of its public key', () => {
    expect(deviceIdOf(identity.publicKey)).toBe(identity.publicKey.slice(0, 12));
    expect(deviceIdMatches(deviceIdOf(identity.publicKey), identity.publicKey)).toBe(true);
    expect(deviceIdMatches(deviceIdOf(identity.publicKey), other.publicKey)).toBe(false);
    expect(deviceIdMatches('', '')).toBe(false);
  });

  it.each([
    ['a fresh identity', identity, true],
    ['a public key of another secret', { ...identity, publicKey: other.publicKey }, false],
    ['a key without padding', { ...identity, privateKey: identity.privateKey.replace(/=$/u, '') }, false],
    ['a short key', { ...identity, privateKey: base64Encode(new Uint8Array(31)) }, false],
    ['a key that is not base64', { ...identity, publicKey: '*'.repeat(44) }, false],
    ['a number for a key', { ...identity, publicKey: 7 }, false],
    ['null', null, false],
    ['a text', 'identity', false],
  ])('%s is valid: %s', async (_name, value, valid) => {
    expect(isValidIdentity(value)).toBe(valid);
    // The engine's Ed25519 (Node has one) and, where it is missing, the script's own give the same answer.
    expect(await checkIdentity(value)).toEqual(valid ? { privateKey: identity.privateKey, publicKey: identity.publicKey } : null);
    const missing = vi.spyOn(globalThis.crypto.subtle, 'importKey').mockRejectedValue(new Error('NotSupportedError'));
    try {
      expect(await checkIdentity(value)).toEqual(valid ? { privateKey: identity.privateKey, publicKey: identity.publicKey } : null);
    } finally {
      missing.mockRestore();
    }
  });

  it('signs and verifies, answering false rather than failing', () => {
    const signature = signText(identity.privateKey, 'hello');
    expect(verifySignature(identity.publicKey, 'hello', signature)).toBe(true);
    expect(verifySignature(identity.publicKey, new TextEncoder().encode('hello'), signature)).toBe(true);
    expect(verifySignature(identity.publicKey, 'hellO', signature)).toBe(false);
    expect(verifySignature(other.publicKey, 'hello', signature)).toBe(false);
    expect(verifySignature('not base64!', 'hello', signature)).toBe(false);
    expect(verifySignature(identity.publicKey, 'hello', 'AAAA')).toBe(false);
  });
});

describe('group keys', () => {
  it('makes keys with 11-character ids and 32 key bytes', () => {
    const group = newGroupKey();
    expect(group.id).toMatch(/^[A-Za-z0-9+/]{11}$/u);
    expect(base64Decode(group.key)).toHaveLength(32);
    expect(isValidGroupKey(group)).toBe(true);
    expect(newGroupKey().key).not.toBe(group.key);
  });

  it.each([
    ['an id of any length', { id: 'x'.repeat(300), key: base64Encode(new Uint8Array(32)) }, true],
    ['an empty id', { id: '', key: base64Encode(new Uint8Array(32)) }, false],
    ['a key without padding', { id: 'k', key: base64Encode(new Uint8Array(32)).slice(0, 43) }, false],
    ['a 31-byte key', { id: 'k', key: base64Encode(new Uint8Array(31)) }, false],
    ['a numeric id', { id: 5, key: base64Encode(new Uint8Array(32)) }, false],
    ['undefined', undefined, false],
  ])('%s is valid: %s', (_name, value, valid) => {
    expect(isValidGroupKey(value)).toBe(valid);
  });
});

describe('envelopes', () => {
  const group = newGroupKey();

  it('seals once, on first read, and keeps the pair of one encryption', () => {
    const envelope = sealText(group, 'secret text');
    expect(envelope.keyId).toBe(group.id);
    const iv = envelope.iv;
    const ciphertext = envelope.ciphertext;
    expect(envelope.ciphertext).toBe(ciphertext);
    expect(envelope.iv).toBe(iv);
    const stored = JSON.parse(JSON.stringify(envelope)) as Envelope;
    expect(stored).toEqual({ keyId: group.id, iv, ciphertext });
    expect(openText(group, stored)).toBe('secret text');
  });

  it('turns into JSON without having been read', () => {
    const stored = JSON.parse(JSON.stringify(sealText(group, 'lazy'))) as Envelope;
    expect(Object.keys(stored).sort()).toEqual(['ciphertext', 'iv', 'keyId']);
    expect(openText(group, stored)).toBe('lazy');
  });

  it('names both key ids on a mismatch, even for a text it remembers', () => {
    const other = newGroupKey();
    const envelope = sealText(group, 'remembered');
    expect(() => openText(other, envelope)).toThrow(`clip encrypted under key ${group.id}, have ${other.id}`);
  });

  it('decrypts once a stored ciphertext is assigned, instead of answering the remembered text', () => {
    const stored = JSON.parse(JSON.stringify(sealText(group, 'stored text'))) as Envelope;
    const envelope = sealText(group, 'fresh text') as { -readonly [K in keyof Envelope]: Envelope[K] };
    expect(openText(group, envelope)).toBe('fresh text');
    envelope.iv = stored.iv;
    envelope.ciphertext = stored.ciphertext;
    expect(openText(group, envelope)).toBe('stored text');
  });

  it('fails on a damaged ciphertext', () => {
    const stored = JSON.parse(JSON.stringify(sealText(group, 'text'))) as Envelope;
    const bytes = base64Decode(stored.ciphertext);
    bytes[0] = (bytes[0] as number) ^ 1;
    expect(() => openText(group, { ...stored, ciphertext: base64Encode(bytes) })).toThrow();
  });

  it('seals JSON values', () => {
    const value = { a: [1, 'two', null], b: { c: true } };
    expect(openJson(group, JSON.parse(JSON.stringify(sealJson(group, value))) as Envelope)).toEqual(value);
  });
});

describe('blob bytes', () => {
  const group = newGroupKey();

  it('seals with a random IV unless asked for the deterministic one', () => {
    const bytes = new TextEncoder().encode('picture');
    expect(sealBlobBytes(group, bytes).iv).not.toBe(sealBlobBytes(group, bytes).iv);
    const sealed = sealBlobBytes(group, bytes, { deterministicIv: true });
    expect(sealBlobBytes(group, bytes, { deterministicIv: true })).toEqual(sealed);
    expect(sealed.ciphertext).toHaveLength(bytes.length + 16);
    expect(openBlobBytes(group, sealed, sealed.ciphertext)).toEqual(bytes);
  });

  it('refuses a reference under another key, naming both ids', () => {
    const other = newGroupKey();
    const sealed = sealBlobBytes(group, new Uint8Array(3));
    expect(() => openBlobBytes(other, sealed, sealed.ciphertext)).toThrow(
      `blob encrypted under key ${group.id}, have ${other.id}`,
    );
  });
});

describe('pair keys and the LAN hello', () => {
  const a = newIdentity();
  const b = newIdentity();
  const group = newGroupKey();

  it('derives one key for both devices, which changes with the group key', () => {
    const key = derivePairKey(a, b.publicKey, group);
    expect(derivePairKey(b, a.publicKey, group)).toEqual(key);
    expect(key.id).toBe(group.id);
    expect(derivePairKey(a, b.publicKey, newGroupKey()).key).not.toBe(key.key);
    expect(derivePairKey(a, newIdentity().publicKey, group).key).not.toBe(key.key);
  });

  const hello = makeLanHello(a, group);
  it.each([
    ['an intact hello', {}, true],
    ['another kind', { t: 'bye' }, false],
    ['another version', { v: 2 }, false],
    ['another discovery tag', { discoveryTag: makeLanHello(a, newGroupKey()).discoveryTag }, false],
    ['a device id of another key', { deviceId: deviceIdOf(b.publicKey) }, false],
    ['another public key', { publicKey: b.publicKey }, false],
    ['a changed nonce', { nonce: 'AAAAAAAAAAAAAAAAAAAAAA==' }, false],
    ['a signature by another key', { signature: signText(b.privateKey, 'x') }, false],
    ['a proof under another key', { proof: makeLanHello(a, newGroupKey(), hello.nonce).proof }, false],
    ['a missing proof', { proof: undefined }, false],
    ['a garbled signature', { signature: '%%%' }, false],
  ])('accepts %s: %s', (_name, change, accepted) => {
    expect(checkLanHello(group, { ...hello, ...change })).toBe(accepted);
  });

  it('refuses what is not a hello at all', () => {
    expect(checkLanHello(group, null)).toBe(false);
    expect(checkLanHello(group, 'hello')).toBe(false);
  });
});
