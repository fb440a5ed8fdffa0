// The three library records (clips, collections, devices) and the stamps that order their edits.
// Records are plain readonly data: every edit and merge makes a new record.

import type { ClipType, DevicePlatform, IntentAction } from './kinds.ts';

/**
 * One logical instant of one device. Stamps order edits across devices: by `counter`, then by
 * `deviceId` (see `compareStamps`).
 */
export interface LamportStamp {
  /** Non-negative integer. */
  readonly counter: number;
  /** The editing device's id: the first 12 characters of the base64 text of its public key. */
  readonly deviceId: string;
}

/**
 * Text sealed under the group key. Records hold `content` and `html` in this form in memory; the
 * key module makes and opens envelopes.
 */
export interface Envelope {
  /** Base64 text of the 12-byte IV. */
  readonly iv: string;
  /** Base64 text of the AES-256-GCM output (ciphertext followed by the tag). */
  readonly ciphertext: string;
  /** Id of the group key that sealed it. */
  readonly keyId: string;
}

/** A record's reference to a sealed blob. */
export interface BlobRef {
  /** 64 lowercase hexadecimal digits of the SHA-256 of the plaintext. */
  readonly id: string;
  readonly keyId: string;
  /** Base64 IV the blob was sealed under. */
  readonly iv: string;
  /** Plaintext length in bytes. */
  readonly bytes: number;
  readonly mime?: string;
}

/** Provenance of a generated or transformed clip. */
export interface GeneratedFrom {
  readonly sourceClipIds: readonly string[];
  readonly operation: string;
  readonly model: string;
  readonly generatedAt: string;
}

/**
 * The keys of `meta` that the library reads or writes. Edits carry every other key along unchanged,
 * so the object stays open.
 */
export interface ClipMeta {
  readonly sourceApp?: string;
  readonly sourceDevice?: string;
  readonly mime?: string;
  readonly bytes?: number;
  /** Width, "×" or "x", height. */
  readonly dimensions?: string;
  readonly language?: string;
  readonly languageOverridden?: true;
  readonly typeOverridden?: true;
  readonly aiTypeSuggested?: true;
  readonly sensitiveReason?: string;
  readonly sensitivity?: string;
  readonly intentAction?: IntentAction;
  /** This device only: never synced. */
  readonly localOnly?: true;
  /** Absent counts as 1. */
  readonly copyCount?: number;
  readonly lastCopiedAt?: string;
  readonly pasteCount?: number;
  readonly lastPastedAt?: string;
  readonly generatedFrom?: GeneratedFrom;
  readonly snippet?: Readonly<Record<string, unknown>>;
  readonly originalTitle?: string;
  readonly url?: string;
  readonly domain?: string;
  readonly colorHex?: string;
  /** 16 lowercase hexadecimal digits: a picture's 64-bit difference hash. */
  readonly perceptualHash?: string;
  readonly [key: string]: unknown;
}

/** A clip's membership of one collection. Removal keeps the entry with `present` false. */
export interface MemberEntry {
  readonly present: boolean;
  readonly clock: LamportStamp;
}

/** Collection id to membership entry. */
export type Members = Readonly<Record<string, MemberEntry>>;

export interface ClipRecord {
  /** Version-7 UUID; never changes. */
  readonly id: string;
  readonly type: ClipType;
  /** The text (a file clip's location; empty for pictures and offloaded content), sealed. */
  readonly content: Envelope;
  /** The rich-text flavour, sealed. */
  readonly html?: Envelope;
  /** One line for lists; empty while concealed. */
  readonly preview: string;
  /** "Concealed" while concealed, unless the user gave another title. */
  readonly title: string;
  readonly meta: ClipMeta;
  readonly pinned: boolean;
  /** Concealed: no cleartext preview, title, search entry, AI data or history. */
  readonly sensitive: boolean;
  /** Made under an expiring ignore rule; never synced. */
  readonly ephemeral: boolean;
  /** ISO-8601; from this instant the clip counts as gone. */
  readonly expiresAt?: string;
  /** Derived from `members`: the sorted ids whose entry is present. */
  readonly collectionIds: readonly string[];
  readonly createdAt: string;
  readonly updatedAt: string;
  /** ISO-8601 instant the clip went to the trash; absent for a live clip. */
  readonly deletedAt?: string;
  /** "sha256:" and 64 lowercase hexadecimal digits (see `clipHash`). */
  readonly hash: string;
  /** Stamp of the last edit of any field except membership. */
  readonly fieldsClock: LamportStamp;
  readonly members: Members;
  /** The sealed bytes of a picture, a file or content over 1 MiB. */
  readonly blob?: BlobRef;
}

export interface CollectionRecord {
  /** Version-7 UUID. */
  readonly id: string;
  /** Trimmed. */
  readonly name: string;
  /** An emoji. */
  readonly icon: string;
  /** A CSS colour. */
  readonly color: string;
  /** Position among collections, ascending. */
  readonly order: number;
  readonly description?: string;
  /** This device only: its clips are kept local-only. */
  readonly localOnly?: true;
  readonly updatedAt: string;
  /** Set when deleted; the record stays as a tombstone. */
  readonly deletedAt?: string;
  /** Stamp of the last edit. */
  readonly clock: LamportStamp;
}

export const DEFAULT_COLLECTION_ICON = '🗂';
export const DEFAULT_COLLECTION_COLOR = '#0d9488';

/** The order a new collection gets: one more than the highest in use, 0 for the first. */
export function nextCollectionOrder(collections: readonly Pick<CollectionRecord, 'order'>[]): number {
  let highest = -1;
  for (const collection of collections) highest = Math.max(highest, collection.order);
  return highest + 1;
}

export type TrustState = 'trusted' | 'revoked' | 'recovery-required';

export interface DeviceRecord {
  readonly id: string;
  readonly name: string;
  readonly platform: DevicePlatform;
  readonly lastSeenAt: string;
  readonly lastConvergedAt?: string;
  /** Base64. */
  readonly publicKey: string;
  readonly paired: boolean;
  readonly online: boolean;
  /** Exactly one record is the current device. */
  readonly isCurrent: boolean;
  /** "trusted" when not stored. */
  readonly trustState: TrustState;
  readonly revokedAt?: string;
  /** In memory only, on other devices' records: clip versions that peer has not received yet. */
  readonly syncBacklog?: number;
}

/** What a local change hands to sync. */
export type OutboxEntry =
  | { readonly kind: 'clip'; readonly clip: ClipRecord }
  | { readonly kind: 'collection'; readonly collection: CollectionRecord };
