// Envelopes: clip text sealed under the group key, as records carry it.
//
// Sealing is lazy. `sealText` fixes `keyId` at once; the IV and the ciphertext are made together the
// first time either is read (or the envelope is turned into JSON, since both are enumerable), and stay
// fixed after that. The text is remembered beside the object (weakly), so opening an envelope made in
// this page costs no decryption. Assigning `iv` or `ciphertext` (a stored record's values) replaces that
// field and forgets the text, so the next open decrypts.

import { gcm } from '@noble/ciphers/aes.js';
import type { Envelope } from '../records/types.ts';
import { base64Decode, base64Encode, randomBytes, utf8Decode, utf8Encode } from './bytes.ts';
import { groupKeyBytes, type GroupKey } from './group-key.ts';

const remembered = new WeakMap<object, string>();
/** Lazy envelopes whose IV and ciphertext exist already. */
const sealedNow = new WeakSet<object>();

interface Sealed {
  iv: string;
  ciphertext: string;
}

export function sealText(group: GroupKey, text: string): Envelope {
  let sealed: Sealed | undefined;
  const seal = (): Sealed => {
    if (!sealed) {
      const iv = randomBytes(12);
      const ciphertext = gcm(groupKeyBytes(group), iv).encrypt(utf8Encode(text));
      sealed = { iv: base64Encode(iv), ciphertext: base64Encode(ciphertext) };
      sealedNow.add(envelope);
    }
    return sealed;
  };
  const envelope = { keyId: group.id } as { keyId: string; iv: string; ciphertext: string };
  for (const field of ['iv', 'ciphertext'] as const) {
    Object.defineProperty(envelope, field, {
      enumerable: true,
      configurable: true,
      get: () => seal()[field],
      set: (value: string) => {
        seal()[field] = value;
        remembered.delete(envelope);
      },
    });
  }
  remembered.set(envelope, text);
  return envelope;
}

/**
 * The length of the envelope's base64 ciphertext. An envelope made here that was not sealed yet is
 * measured from its text, without sealing it.
 */
export function sealedLength(envelope: Envelope): number {
  const text = remembered.get(envelope);
  const descriptor = Object.getOwnPropertyDescriptor(envelope, 'ciphertext');
  if (text === undefined || descriptor?.get === undefined || sealedNow.has(envelope)) return envelope.ciphertext.length;
  return 4 * Math.ceil((utf8Encode(text).length + 16) / 3);
}

export function openText(group: GroupKey, envelope: Envelope): string {
  if (envelope.keyId !== group.id) {
    throw new Error(`clip encrypted under key ${envelope.keyId}, have ${group.id}`);
  }
  const text = remembered.get(envelope);
  if (text !== undefined) return text;
  const plaintext = gcm(groupKeyBytes(group), base64Decode(envelope.iv)).decrypt(base64Decode(envelope.ciphertext));
  return utf8Decode(plaintext);
}

export function sealJson(group: GroupKey, value: unknown): Envelope {
  return sealText(group, JSON.stringify(value));
}

export function openJson(group: GroupKey, envelope: Envelope): unknown {
  return JSON.parse(openText(group, envelope));
}
