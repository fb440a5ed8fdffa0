// Twins: an incoming new clip with the content of a clip held under another id. Only under the
// "bump" duplicate behaviour (or with no settings) does sync fold one into the other: the clip
// created first survives, unless the older twin would lose a pin or a collection the newer one has.

import { compareTexts } from '../records/canonical.ts';
import type { ClipMeta } from '../records/types.ts';
import type { PlainClip, Storage } from '../storage/types.ts';

/** What a twin needs of a clip. */
export type TwinClip = Pick<PlainClip, 'id' | 'hash' | 'createdAt' | 'pinned' | 'collectionIds' | 'meta'>;

export interface TwinCollapse {
  readonly survivorId: string;
  readonly loser: { readonly id: string; readonly createdAt: string; readonly meta: ClipMeta };
}

export type TwinVerdict =
  | { readonly action: 'apply' }
  | { readonly action: 'skip'; readonly collapse?: TwinCollapse }
  | { readonly action: 'replace'; readonly twinId: string; readonly collapse?: TwinCollapse };

const lastCopied = (clip: TwinClip): string => clip.meta.lastCopiedAt ?? clip.createdAt;

function collapse(survivor: TwinClip, loser: TwinClip): TwinCollapse | undefined {
  if (compareTexts(lastCopied(loser), lastCopied(survivor)) <= 0) return undefined;
  return { survivorId: survivor.id, loser: { id: loser.id, createdAt: loser.createdAt, meta: loser.meta } };
}

/** Earlier by `createdAt`, then by id; equal counts as earlier. */
function createdNoLater(a: TwinClip, b: TwinClip): boolean {
  const byTime = compareTexts(a.createdAt, b.createdAt);
  return byTime !== 0 ? byTime < 0 : compareTexts(a.id, b.id) <= 0;
}

export class TwinCheck {
  readonly #storage: Storage;
  readonly #filed = new Map<string, TwinClip>();
  readonly #fetched = new Map<string, TwinClip[]>();
  readonly removed = new Set<string>();
  readonly enabled: boolean;
  /** The live twins of every incoming hash were read at once; else each is looked up alone. */
  #prefetched = false;

  private constructor(storage: Storage, enabled: boolean) {
    this.#storage = storage;
    this.enabled = enabled;
  }

  static async prepare(storage: Storage, incoming: readonly PlainClip[]): Promise<TwinCheck> {
    const settings = await storage.getSettings();
    const behaviour = settings?.duplicateBehavior;
    const check = new TwinCheck(storage, settings === null || behaviour === undefined || behaviour === 'bump');
    if (!check.enabled) return check;
    const hashes = [...new Set(incoming.filter((clip) => !clip.deletedAt).map((clip) => clip.hash))];
    check.#prefetched = typeof storage.findByHashes === 'function';
    if (hashes.length > 0 && check.#prefetched) {
      for (const clip of await storage.findByHashes(hashes)) {
        check.#fetched.set(clip.hash, [...(check.#fetched.get(clip.hash) ?? []), clip]);
      }
    }
    return check;
  }

  async #twinOf(clip: TwinClip): Promise<TwinClip | undefined> {
    const usable = (other: TwinClip | undefined | null): other is TwinClip =>
      other !== undefined && other !== null && other.id !== clip.id && !this.removed.has(other.id);
    const filed = this.#filed.get(clip.hash);
    if (usable(filed)) return filed;
    const fetched = this.#fetched.get(clip.hash)?.find(usable);
    if (fetched || this.#prefetched) return fetched;
    const found = await this.#storage.findByHash(clip.hash);
    return usable(found) ? found : undefined;
  }

  /** The verdict for a new incoming clip that is not deleted. */
  async judge(incoming: TwinClip): Promise<TwinVerdict> {
    if (!this.enabled) return { action: 'apply' };
    const twin = await this.#twinOf(incoming);
    if (twin === undefined) return { action: 'apply' };
    if (createdNoLater(twin, incoming)) return { action: 'skip', collapse: collapse(twin, incoming) };
    const losesPin = twin.pinned && !incoming.pinned;
    const losesCollection = twin.collectionIds.some((id) => !incoming.collectionIds.includes(id));
    if (losesPin || losesCollection) return { action: 'apply' };
    this.removed.add(twin.id);
    return { action: 'replace', twinId: twin.id, collapse: collapse(incoming, twin) };
  }

  /** Files an applied clip so that later clips of the range meet it. */
  file(clip: TwinClip): void {
    this.#filed.set(clip.hash, clip);
  }
}
