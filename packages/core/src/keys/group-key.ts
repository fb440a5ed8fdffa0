// The group key: the symmetric key that the user's paired devices share.

import { base64Decode, base64Encode, randomBytes } from './bytes.ts';
import { canonicalKeyBytes } from './identity.ts';

/**
 * `id`: a non-empty text (for keys made here, 11 base64 characters of 8 random bytes); `key`: the
 * canonical base64 text of 32 bytes.
 */
export interface GroupKey {
  readonly id: string;
  readonly key: string;
}

export function newGroupKey(): GroupKey {
  return { id: base64Encode(randomBytes(8)).slice(0, 11), key: base64Encode(randomBytes(32)) };
}

export function isValidGroupKey(value: unknown): value is GroupKey {
  if (typeof value !== 'object' || value === null) return false;
  const { id, key } = value as Record<string, unknown>;
  return typeof id === 'string' && id.length > 0 && canonicalKeyBytes(key) !== null;
}

/** The 32 key bytes. */
export function groupKeyBytes(group: GroupKey): Uint8Array {
  return base64Decode(group.key);
}

/** Only `id` and `key`, whatever else the value carried: the form keys are stored in. */
export function plainGroupKey(group: GroupKey): GroupKey {
  return { id: group.id, key: group.key };
}
