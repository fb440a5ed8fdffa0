// What the roles of `MemoryStorage` share: the records, documents and sync bookkeeping held in maps,
// the active group key, and the change list with the numbering that the database's outbox trigger
// gives each clip or collection change.

import type { ClipRecord, CollectionRecord, DeviceRecord } from '../../records/types.ts';
import type { SyncKind } from '../sync-statements.ts';
import type { GroupKey } from '../seams.ts';
import type { AiFeedbackEntry, ClipRevision, ClipSummary, ClipThumbnails, OutboxBody, QueuedChange, StoredSettings } from '../types.ts';

export const MEMORY_NEEDS_KEY = 'MemoryStorage needs setActiveGroupKey before handling clip records';

export interface OwnOrigin {
  origin: string;
  seq: number;
  delivered: number;
  seeded: number;
}

export interface Hole {
  readonly origin: string;
  readonly seq: number;
  readonly createdAt: number;
  readonly tried: Set<string>;
}

export const recordKey = (kind: string, id: string): string => `${kind}:${id}`;

export function splitKey(key: string): { kind: SyncKind; id: string } {
  const colon = key.indexOf(':');
  return { kind: key.slice(0, colon) as SyncKind, id: key.slice(colon + 1) };
}

export function withoutContent(clip: ClipRecord): ClipSummary {
  const { content: _content, html: _html, ...summary } = clip;
  return summary;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const copy = <T>(value: T): T => (value === undefined ? value : structuredClone(value));

export class MemoryTables {
  readonly clips = new Map<string, ClipRecord>();
  readonly revisions = new Map<string, ClipRevision[]>();
  readonly collections = new Map<string, CollectionRecord>();
  readonly devices = new Map<string, DeviceRecord>();
  readonly thumbnails = new Map<string, ClipThumbnails>();
  settings: StoredSettings | null = null;
  pasteStack: unknown[] = [];
  pasteStackSession: unknown = null;
  pasteStackHistory: unknown[] = [];
  aiFeedback: AiFeedbackEntry[] = [];

  readonly purges = new Map<string, number>();
  changes: QueuedChange[] = [];
  #changeCounter = 0;
  origin: OwnOrigin | null = null;
  readonly vector = new Map<string, number>();
  readonly delivered = new Map<string, { origin: string; seq: number }>();
  readonly versions = new Map<string, Map<string, number>>();
  readonly peerVectors = new Map<string, Record<string, number>>();
  readonly holes = new Map<string, Hole>();

  groupKey: GroupKey | null = null;

  /** The active group key; fails until one was set. */
  key(): GroupKey {
    if (this.groupKey === null) throw new Error(MEMORY_NEEDS_KEY);
    return this.groupKey;
  }

  /** Appends a change; a clip or collection change gets the next own seq, as the outbox trigger does. */
  append(body: OutboxBody): QueuedChange {
    this.#changeCounter += 1;
    const change: QueuedChange = { seq: this.#changeCounter, body };
    this.changes.push(change);
    if (this.origin !== null && (body.kind === 'clip' || body.kind === 'collection')) {
      const record = (body as { clip?: { id?: unknown }; collection?: { id?: unknown } });
      const id = record.clip?.id ?? record.collection?.id;
      if (typeof id === 'string') {
        this.origin.seq += 1;
        this.setVersion(recordKey(body.kind, id), this.origin.origin, this.origin.seq);
        this.vector.set(this.origin.origin, this.origin.seq);
      }
    }
    return change;
  }

  /** Per origin, its versions by sequence number: built when first read, dropped on any change. */
  readonly #byOrigin = new Map<string, readonly { readonly key: string; readonly seq: number }[]>();

  /** The versions of one origin in sequence order (ties in the order the records were first versioned). */
  versionsOf(origin: string): readonly { readonly key: string; readonly seq: number }[] {
    let sorted = this.#byOrigin.get(origin);
    if (sorted === undefined) {
      const found: { key: string; seq: number }[] = [];
      for (const [key, versions] of this.versions) {
        const seq = versions.get(origin);
        if (seq !== undefined) found.push({ key, seq });
      }
      sorted = found.sort((a, b) => a.seq - b.seq);
      this.#byOrigin.set(origin, sorted);
    }
    return sorted;
  }

  deleteVersions(key: string): void {
    this.versions.delete(key);
    this.#byOrigin.clear();
  }

  setVersion(key: string, origin: string, seq: number): void {
    this.#byOrigin.delete(origin);
    let versions = this.versions.get(key);
    if (versions === undefined) {
      versions = new Map();
      this.versions.set(key, versions);
    }
    versions.set(origin, seq);
  }

  /** Deletes a clip with its revisions. */
  deleteClip(id: string): void {
    this.clips.delete(id);
    this.revisions.delete(id);
  }

  /** The settings document becomes `update` applied to the current one; answers it. */
  updateSettings(update: (current: StoredSettings | null) => StoredSettings): StoredSettings {
    this.settings = copy(update(copy(this.settings)));
    return copy(this.settings);
  }
}
