// The vectors in testdata/ that the back end's tests read too: blob files, labels, pair keys, tags, the
// hello, envelopes and recovery keys, all made by an independent implementation.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { blobIdOf } from '../../src/blobs/blob-helpers.ts';
import { deriveBlobIv, openBlobBytes, sealBlobBytes } from '../../src/keys/blob-bytes.ts';
import { base64Encode } from '../../src/keys/bytes.ts';
import { openText } from '../../src/keys/envelope.ts';
import type { GroupKey } from '../../src/keys/group-key.ts';
import { deviceIdOf, isValidIdentity, type DeviceIdentity } from '../../src/keys/identity.ts';
import * as labels from '../../src/keys/labels.ts';
import { checkLanHello, derivePairKey, lanDiscoveryTag, makeLanHello, relayGroupTag } from '../../src/keys/peers.ts';
import { decodeRecoveryKey, encodeRecoveryKey } from '../../src/keys/recovery-key.ts';
import type { Envelope } from '../../src/records/types.ts';

const read = (name: string): unknown =>
  JSON.parse(readFileSync(new URL(`../../../../testdata/${name}`, import.meta.url), 'utf8'));

interface BlobVectors {
  blobIvLabel: string;
  seal: { name: string; key: string; plaintextHex: string; id: string; deterministicIv: string; sealedHex: string }[];
}
interface Identity extends DeviceIdentity {
  deviceId: string;
}
interface KeyVectors {
  labels: Record<'blobIv' | 'pairKey' | 'relayGroup' | 'lanDiscovery' | 'lanHello', string>;
  groupKey: GroupKey;
  otherGroupKey: GroupKey;
  identities: { a: Identity; b: Identity };
  pairKey: { key: string; keyUnderOtherGroup: string };
  tags: { relayGroupTag: string; lanDiscoveryTag: string };
  hello: { nonce: string; message: Record<string, unknown> };
  envelope: { groupKey: GroupKey; text: string; envelope: Envelope };
  recoveryKeys: { name: string; groupKey: GroupKey; text: string }[];
}

const blobs = read('blob-seal.json') as BlobVectors;
const keys = read('keys.json') as KeyVectors;

describe('blob files shared with the back end', () => {
  it.each(blobs.seal.map((v) => [v.name, v] as const))('%s', (_name, v) => {
    const group = { id: 'k', key: v.key };
    const plaintext = hexToBytes(v.plaintextHex);
    expect(blobIdOf(plaintext)).toBe(v.id);
    expect(base64Encode(deriveBlobIv(group, plaintext))).toBe(v.deterministicIv);
    const sealed = sealBlobBytes(group, plaintext, { deterministicIv: true });
    expect(sealed.iv).toBe(v.deterministicIv);
    expect(bytesToHex(sealed.ciphertext)).toBe(v.sealedHex);
    expect(openBlobBytes(group, { keyId: 'k', iv: v.deterministicIv }, hexToBytes(v.sealedHex))).toEqual(plaintext);
  });
});

describe('labels and derived values shared by every device', () => {
  it('uses the fixed labels', () => {
    expect(keys.labels).toEqual({
      blobIv: labels.BLOB_IV_LABEL,
      pairKey: labels.PAIR_KEY_LABEL,
      relayGroup: labels.RELAY_GROUP_LABEL,
      lanDiscovery: labels.LAN_DISCOVERY_LABEL,
      lanHello: labels.LAN_HELLO_LABEL,
    });
    expect(blobs.blobIvLabel).toBe(labels.BLOB_IV_LABEL);
    expect(Object.values(keys.labels).map((l) => new TextEncoder().encode(l).length)).toEqual([17, 18, 21, 23, 18]);
  });

  it('reads the identities and their device ids', () => {
    for (const identity of [keys.identities.a, keys.identities.b]) {
      expect(isValidIdentity(identity)).toBe(true);
      expect(deviceIdOf(identity.publicKey)).toBe(identity.deviceId);
    }
  });

  it('derives the same pair key on both sides, and another under another group key', () => {
    const { a, b } = keys.identities;
    expect(derivePairKey(a, b.publicKey, keys.groupKey)).toEqual({ id: keys.groupKey.id, key: keys.pairKey.key });
    expect(derivePairKey(b, a.publicKey, keys.groupKey)).toEqual({ id: keys.groupKey.id, key: keys.pairKey.key });
    expect(derivePairKey(a, b.publicKey, keys.otherGroupKey).key).toBe(keys.pairKey.keyUnderOtherGroup);
  });

  it('derives the relay and discovery tags', () => {
    expect(relayGroupTag(keys.groupKey)).toBe(keys.tags.relayGroupTag);
    expect(lanDiscoveryTag(keys.groupKey)).toBe(keys.tags.lanDiscoveryTag);
  });

  it('makes and accepts the hello', () => {
    expect(makeLanHello(keys.identities.a, keys.groupKey, keys.hello.nonce)).toEqual(keys.hello.message);
    expect(checkLanHello(keys.groupKey, keys.hello.message)).toBe(true);
    expect(checkLanHello(keys.otherGroupKey, keys.hello.message)).toBe(false);
  });

  it('opens an envelope sealed elsewhere', () => {
    expect(openText(keys.envelope.groupKey, { ...keys.envelope.envelope })).toBe(keys.envelope.text);
  });

  it.each(keys.recoveryKeys.map((v) => [v.name, v] as const))('recovery key: %s', (_name, v) => {
    expect(encodeRecoveryKey(v.groupKey)).toBe(v.text);
    expect(decodeRecoveryKey(v.text)).toEqual(v.groupKey);
  });
});
