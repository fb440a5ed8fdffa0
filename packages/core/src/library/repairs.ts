// The one-time repairs of libraries that earlier versions damaged. Each runs in the capture owner's
// background work, in the desktop shell only, while its marker in the settings document is absent;
// it walks the live clips 200 at a time in id order and sets its marker only when it completed. A
// failure throws (the background work logs it) and leaves the marker absent, so the repair runs again
// at the next launch.

import { classifyContent } from '../capture/classify.ts';
import { looksLikeCode } from '../capture/code-detect.ts';
import { clipHash, hashProvesText, trimBlanks } from '../records/hash.ts';
import { stampEdit } from '../records/stamping.ts';
import { isSyncable } from '../records/syncable.ts';
import type { ClipMeta, ClipRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StorageEngine } from '../storage/engine.ts';
import { clipOutbox, commitClips, isoNow, openContent, walkClips } from './edit-host.ts';
import type { EditHost } from './edit-host.ts';

export type RepairMarker = 'codeTypesRechecked' | 'lostContentRestored' | 'lostBodiesRefetched' | 'provenBodiesResent';

function withoutKeys(meta: ClipMeta, keys: readonly string[]): ClipMeta {
  const copy: Record<string, unknown> = { ...meta };
  for (const key of keys) delete copy[key];
  return copy as ClipMeta;
}

/** Clips whose text may have been lost: live, not pictures or files, content not in a blob. */
function holdsTextInRecord(clip: ClipRecord): boolean {
  return clip.deletedAt === undefined && clip.type !== 'image' && clip.type !== 'file' && clip.blob === undefined;
}

export class LibraryRepairs {
  readonly #host: EditHost;

  constructor(host: EditHost) {
    this.#host = host;
  }

  /** Runs `repair` unless its marker is set or this is not the desktop shell; sets the marker after it. */
  async #once(marker: RepairMarker, repair: (engine: StorageEngine) => Promise<void>): Promise<void> {
    if (!this.#host.desktop || (this.#host.settings() as SettingsDocument)[marker] === true) return;
    await repair(await this.#host.engine());
    await this.#host.saveSettingsQuietly({ [marker]: true });
  }

  async #announce(ids: readonly string[]): Promise<void> {
    this.#host.pushSync();
    await this.#host.publishClipChanges(ids);
  }

  /**
   * One pass of the code recheck: `code` clips whose kind and language the user did not choose, that
   * the classifier reads as plain text (and that the AI did not type while they look like code),
   * become `text`. Answers the ids changed.
   */
  async #retypePass(engine: StorageEngine): Promise<string[]> {
    const changed: string[] = [];
    await walkClips(engine.storage, {}, async (page) => {
      const retyped: ClipRecord[] = [];
      for (const clip of page) {
        if (clip.type !== 'code' || clip.deletedAt !== undefined || clip.sensitive) continue;
        if (clip.meta.typeOverridden === true || clip.meta.languageOverridden === true) continue;
        const text = openContent(engine, this.#host.codec, clip) ?? '';
        if (text.trim() === '') continue;
        const mime = typeof clip.meta.mime === 'string' ? clip.meta.mime : undefined;
        if (classifyContent({ content: text, ...(mime === undefined ? {} : { mime }) }).type !== 'text') continue;
        if (clip.meta.aiTypeSuggested === true && looksLikeCode(text)) continue;
        const meta = { ...withoutKeys(clip.meta, ['language', 'languageOverridden', 'aiTypeSuggested']), intentAction: 'search' as const };
        retyped.push(stampEdit(clip, { type: 'text', hash: clipHash('text', text), meta }, engine.clock.tick(), isoNow(this.#host)));
      }
      await commitClips(engine, retyped);
      changed.push(...retyped.map((clip) => clip.id));
    });
    return changed;
  }

  /** Repair 1: code clips misread as code become text again. */
  retypeMisreadCode(): Promise<void> {
    return this.#once('codeTypesRechecked', async (engine) => {
      const changed = await this.#retypePass(engine);
      if (changed.length === 0) return;
      this.#host.log('debug', 'library.codeRecheck', { count: changed.length });
      await this.#announce(changed);
    });
  }

  /**
   * Repair 2: a clip whose content became empty while its preview still holds the whole text (the
   * preview proves the hash) gets that text back; then the code recheck runs again over the library.
   */
  restoreLostContent(): Promise<void> {
    return this.#once('lostContentRestored', async (engine) => {
      const restored: string[] = [];
      await walkClips(engine.storage, {}, async (page) => {
        const fixed: ClipRecord[] = [];
        for (const clip of page) {
          if (!holdsTextInRecord(clip)) continue;
          const preview = trimBlanks(clip.preview);
          if (!hashProvesText(preview, clip.hash) || openContent(engine, this.#host.codec, clip) !== '') continue;
          const content = this.#host.codec.sealText(engine.group, preview);
          fixed.push(stampEdit(clip, { content }, engine.clock.tick(), isoNow(this.#host)));
        }
        await commitClips(engine, fixed);
        restored.push(...fixed.map((clip) => clip.id));
      });
      if (restored.length === 0) return;
      let retyped: string[] = [];
      try {
        retyped = await this.#retypePass(engine);
      } catch {
        retyped = [];
      }
      this.#host.log('debug', 'library.contentRestore', { count: restored.length, retyped: retyped.length });
      await this.#announce([...new Set([...restored, ...retyped])]);
    });
  }

  /** Syncable clips that may have lost their text and whose content opens to the empty text. */
  async #emptyBodies(engine: StorageEngine): Promise<number> {
    let empty = 0;
    await walkClips(engine.storage, {}, async (page) => {
      for (const clip of page) {
        if (holdsTextInRecord(clip) && isSyncable(clip) && openContent(engine, this.#host.codec, clip) === '') empty += 1;
      }
    });
    return empty;
  }

  /** Repair 3: when bodies are empty, the versions received from other devices are asked for again. */
  refetchLostBodies(): Promise<void> {
    return this.#once('lostBodiesRefetched', async (engine) => {
      const canRewind = typeof engine.storage.rewindSyncVector === 'function';
      const empty = canRewind ? await this.#emptyBodies(engine) : 0;
      if (empty > 0) await engine.storage.rewindSyncVector();
      this.#host.log('debug', 'library.lostBodies', { empty });
    });
  }

  /** Repair 4: syncable clips whose text opens and proves their hash are sent again (a batch per page). */
  resendProvenBodies(): Promise<void> {
    return this.#once('provenBodiesResent', async (engine) => {
      let queued = 0;
      await walkClips(engine.storage, {}, async (page) => {
        const proven = page.filter((clip) => {
          if (!holdsTextInRecord(clip) || !isSyncable(clip)) return false;
          const text = openContent(engine, this.#host.codec, clip);
          return text !== undefined && hashProvesText(text, clip.hash);
        });
        if (proven.length === 0) return;
        await engine.storage.enqueueOutboxMany(clipOutbox(proven));
        queued += proven.length;
      });
      this.#host.log('debug', 'library.provenBodies', { queued });
      if (queued > 0) this.#host.pushSync();
    });
  }
}
