// Changes a user (or an agent) makes to one clip: creating clips of every kind, editing title and
// text, the single-field edits, collection membership, duplicates, snippet import and export,
// conflict backups and provenance. Every write takes the same path: the record is stamped (one
// fresh stamp per step), written with an outbox entry when it may leave the device, refreshed in
// this window and announced to the others, and sync is pushed.

import { utf8Length } from '../blobs/blob-helpers.ts';
import { classifyContent } from '../capture/classify.ts';
import { clipHash } from '../records/hash.ts';
import { intentActionFor, recordClipType } from '../records/kinds.ts';
import type { ClipType } from '../records/kinds.ts';
import { stampEdit, stampMembership } from '../records/stamping.ts';
import type { ClipChanges } from '../records/stamping.ts';
import type { ClipMeta, ClipRecord, GeneratedFrom } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { SnippetEntry } from '../snippets/exchange.ts';
import type { ClipRevision } from '../storage/types.ts';
import type { ClipItem } from '../clips/clip-item.ts';
import { copyName, previewFor, previewLine, titleForText } from '../clips/clip-text.ts';
import { concealChanges } from '../clips/conceal.ts';
import type { CaptureIngestion } from './contracts.ts';
import { commitClips, distinctIds, isoNow, openContent, readClipText, walkClips } from './edit-host.ts';
import type { EditHost } from './edit-host.ts';
import { isSnippet } from '../clips/snippet-marks.ts';

export const PICTURE_TEXT_EDIT_REFUSED = "A picture's text can't be edited: saving text would replace the picture. Change its title instead.";
export const FILE_TEXT_EDIT_REFUSED = "A file clip's text can't be edited: saving text would drop the file. Change its title, or relink it.";
export const PICTURE_DUPLICATE_REFUSED = "Pictures can't be duplicated. Copy the picture and add it again instead.";
export const UNKNOWN_KIND = 'That is not a kind of clip Vondo knows.';

export interface ManualClipInput {
  readonly content: string;
  /** A record kind (display kinds are read as the record kind they stand for); `text` when absent. */
  readonly type?: string;
  readonly title?: string;
  readonly meta?: ClipMeta;
  readonly sensitive?: boolean;
  readonly collectionIds?: readonly string[];
}

export interface TextClipOptions {
  readonly title?: string;
  readonly meta?: ClipMeta;
  readonly pinned?: boolean;
  readonly collectionIds?: readonly string[];
  /** Whether `meta.sourceDevice` starts as this device's name (generated clips have none). */
  readonly withSourceDevice?: boolean;
}

export interface ImageClipInput {
  readonly dataUrl: string;
  readonly bytes: Uint8Array;
  readonly mime: string;
  readonly dimensions?: string;
}

function withoutKeys(meta: ClipMeta, keys: readonly string[]): ClipMeta {
  const copy: Record<string, unknown> = { ...meta };
  for (const key of keys) delete copy[key];
  return copy as ClipMeta;
}

function compact<T extends Record<string, unknown>>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, entry]) => entry !== undefined)) as T;
}

/** Sets a clip's kind (see retype.ts); "auto" asks the classifiers. */
export type SetClipType = (id: string, kind: string) => Promise<void>;

export class ClipEdits {
  readonly #host: EditHost;
  readonly #capture: () => CaptureIngestion;
  readonly #setClipType: SetClipType;

  constructor(host: EditHost, capture: () => CaptureIngestion, setClipType: SetClipType) {
    this.#host = host;
    this.#capture = capture;
    this.#setClipType = setClipType;
  }

  // -------------------------------------------------------------------------------------------
  // The common write path

  /**
   * Reads the clip from storage, builds its new version (undefined: nothing to change), writes it
   * with its outbox entry, refreshes and announces it, and pushes sync. Missing clips do nothing.
   */
  async editStored(
    id: string,
    build: (clip: ClipRecord, engine: StorageEngine) => ClipRecord | undefined | Promise<ClipRecord | undefined>,
  ): Promise<ClipRecord | undefined> {
    const engine = await this.#host.engine();
    const clip = await engine.storage.getClip(id);
    if (clip === null) return undefined;
    const edited = await build(clip, engine);
    if (edited === undefined) return undefined;
    await commitClips(engine, [edited]);
    await this.#written([edited.id]);
    return edited;
  }

  async #written(ids: readonly string[]): Promise<void> {
    await this.#host.publishClipChanges(ids);
    this.#host.pushSync();
  }

  #edit(clip: ClipRecord, engine: StorageEngine, changes: ClipChanges): ClipRecord {
    return stampEdit(clip, changes, engine.clock.tick(), isoNow(this.#host));
  }

  // -------------------------------------------------------------------------------------------
  // Creating clips

  /** A typed clip from the composer or an agent; answers its id. */
  async createManualClip(input: ManualClipInput): Promise<string> {
    const engine = await this.#host.engine();
    const text = input.content;
    const meta: Record<string, unknown> = { sourceDevice: this.#host.deviceName(), ...input.meta };
    let kind: ClipType = 'text';
    if (input.type !== undefined) {
      const given = recordClipType(input.type);
      if (given === undefined) throw new RangeError(UNKNOWN_KIND);
      kind = given;
    }
    if (kind === 'text' && meta.snippet === undefined && input.sensitive !== true) {
      const classified = classifyContent({ content: text });
      if (classified.sensitive !== true && classified.sensitivity === undefined) {
        kind = classified.type;
        if (kind === 'color' && classified.colorHex !== undefined) meta.colorHex = classified.colorHex;
        if (kind === 'link' && classified.domain !== undefined) meta.domain = classified.domain;
        if (kind === 'code' && classified.language !== undefined) meta.language = classified.language;
      }
    }
    if (kind === 'code') {
      if (meta.language === undefined) {
        const language = classifyContent({ content: text }).language;
        if (language !== undefined) meta.language = language;
      }
    } else {
      delete meta.language;
      delete meta.languageOverridden;
    }
    meta.intentAction = intentActionFor(kind);

    const now = isoNow(this.#host);
    const title = input.title?.trim() || titleForText(kind, text) || (kind === 'code' ? 'New code clip' : 'New text clip');
    let clip: ClipRecord = {
      id: this.#host.newId(),
      type: kind,
      content: this.#host.codec.sealText(engine.group, text),
      preview: previewFor(kind, text, meta.dimensions),
      title,
      meta: meta as ClipMeta,
      pinned: false,
      sensitive: false,
      ephemeral: false,
      collectionIds: [],
      createdAt: now,
      updatedAt: now,
      hash: clipHash(kind, text),
      fieldsClock: engine.clock.tick(),
      members: {},
    };
    if (input.sensitive === true) clip = this.#edit(clip, engine, concealChanges(clip));

    let localOnly = false;
    for (const collectionId of distinctIds(input.collectionIds ?? [])) {
      const collection = await engine.storage.getCollection(collectionId);
      if (collection === null || collection.deletedAt !== undefined) continue;
      clip = stampMembership(clip, collectionId, true, engine.clock.tick(), now);
      if (collection.localOnly === true) localOnly = true;
    }
    if (localOnly && clip.meta.localOnly !== true) clip = this.#edit(clip, engine, { meta: { ...clip.meta, localOnly: true } });

    await commitClips(engine, [clip]);
    await this.#written([clip.id]);
    return clip.id;
  }

  /** A new snippet: "{{cursor}}" titled "New snippet" with empty snippet settings, unless given. */
  createSnippet(input: { readonly content?: string; readonly title?: string; readonly meta?: ClipMeta } = {}): Promise<string> {
    return this.createManualClip({
      content: input.content ?? '{{cursor}}',
      type: 'text',
      title: input.title ?? 'New snippet',
      meta: input.meta ?? { snippet: {} },
    });
  }

  /**
   * `insertClip`: a `text` clip made from plain text, not written (imports, duplicates and the paste
   * stack write it themselves).
   */
  async insertClip(text: string, options: TextClipOptions = {}): Promise<ClipRecord> {
    return this.#textClip(await this.#host.engine(), text, options);
  }

  /** Text clips (content and title each), written with their outbox entries and announced; answers their ids. */
  async writeTextClips(clips: readonly { readonly text: string; readonly title: string }[]): Promise<string[]> {
    const engine = await this.#host.engine();
    const records = clips.map(({ text, title }) => this.#textClip(engine, text, { title }));
    await commitClips(engine, records);
    const ids = records.map((record) => record.id);
    await this.#host.publishClipChanges(ids);
    return ids;
  }

  #textClip(engine: StorageEngine, text: string, options: TextClipOptions): ClipRecord {
    const now = isoNow(this.#host);
    const meta: ClipMeta = { ...(options.withSourceDevice === false ? {} : { sourceDevice: this.#host.deviceName() }), ...options.meta };
    const preview = previewLine(text);
    let clip: ClipRecord = {
      id: this.#host.newId(),
      type: 'text',
      content: this.#host.codec.sealText(engine.group, text),
      preview,
      title: options.title ?? preview,
      meta,
      pinned: options.pinned ?? false,
      sensitive: false,
      ephemeral: false,
      collectionIds: [],
      createdAt: now,
      updatedAt: now,
      hash: clipHash('text', text),
      fieldsClock: engine.clock.tick(),
      members: {},
    };
    for (const collectionId of distinctIds(options.collectionIds ?? [])) {
      clip = stampMembership(clip, collectionId, true, engine.clock.tick(), now);
    }
    return clip;
  }

  /** A clip made by a transform or a model from other clips; answers its id. */
  async createGeneratedClip(text: string, sourceClipIds: readonly string[], operation: string, model: string): Promise<string> {
    const engine = await this.#host.engine();
    const generatedFrom: GeneratedFrom = { sourceClipIds: [...sourceClipIds], operation, model, generatedAt: isoNow(this.#host) };
    const source = sourceClipIds.length === 1 ? this.#host.library.clip(sourceClipIds[0]!) : undefined;
    const clip = this.#textClip(engine, text, {
      title: `${operation} · generated`,
      meta: { generatedFrom, ...(source?.meta.localOnly === true ? { localOnly: true as const } : {}) },
      withSourceDevice: false,
    });
    await commitClips(engine, [clip]);
    await this.#written([clip.id]);
    return clip.id;
  }

  /** A clip made by a local text transform of one clip; answers its id. */
  createTransformedClip(sourceId: string, text: string, operation: string): Promise<string> {
    return this.createGeneratedClip(text, [sourceId], operation, 'deterministic');
  }

  /**
   * A picture added in the window: handed to capture as an explicit save (kept even while picture
   * capture is off), with the back end's pixel hash of the bytes when it answers one.
   */
  async addImageClip(input: ImageClipInput): Promise<void> {
    await this.#capture().capture({
      content: input.dataUrl,
      blobContent: input.bytes,
      mime: input.mime,
      bytes: input.bytes.length,
      ...(input.dimensions === undefined ? {} : { dimensions: input.dimensions }),
      ...compact({ pixelHash: await this.#pixelHash(input.bytes) }),
      sourceApp: 'Vondo',
      explicit: true,
    });
  }

  /** A file path handed over by the desktop, saved as an explicit file clip from `sourceApp`. */
  async addFileClip(path: string, sourceApp: string): Promise<void> {
    await this.#capture().capture({ content: path, isFile: true, explicit: true, sourceApp });
  }

  async #pixelHash(bytes: Uint8Array): Promise<string | undefined> {
    const { invoke } = this.#host;
    if (!this.#host.desktop || invoke === undefined) return undefined;
    try {
      const hash = await invoke('image_pixel_hash_of', bytes);
      return typeof hash === 'string' && hash !== '' ? hash : undefined;
    } catch {
      return undefined;
    }
  }

  /** One snippet clip per entry, written in one batch; answers their number. */
  async importSnippets(entries: readonly SnippetEntry[]): Promise<number> {
    if (entries.length === 0) return 0;
    const engine = await this.#host.engine();
    const clips = entries.map((entry) =>
      this.#textClip(engine, entry.content, {
        title: entry.title,
        meta: {
          snippet: compact({
            folder: entry.folder,
            abbreviation: entry.abbreviation,
            aliases: entry.aliases,
            allowedApps: entry.allowedApps,
            variables: entry.variables,
          }),
        },
      }),
    );
    await commitClips(engine, clips);
    await this.#written(clips.map((clip) => clip.id));
    return clips.length;
  }

  /** Every live snippet that is not concealed and has text, in id order. */
  async snippetsForExport(): Promise<SnippetEntry[]> {
    const engine = await this.#host.engine();
    const entries: SnippetEntry[] = [];
    await walkClips(engine.storage, {}, async (page) => {
      for (const clip of page) {
        if ((clip.type !== 'text' && clip.type !== 'code') || clip.sensitive) continue;
        const text = await readClipText(engine, this.#host.codec, clip);
        if (text === undefined || text.trim() === '' || !isSnippet(clip, text)) continue;
        const settings = (typeof clip.meta.snippet === 'object' && clip.meta.snippet !== null ? clip.meta.snippet : {}) as Record<string, unknown>;
        entries.push(
          compact({
            title: clip.title,
            content: text,
            folder: typeof settings.folder === 'string' ? settings.folder : undefined,
            abbreviation: typeof settings.abbreviation === 'string' ? settings.abbreviation : undefined,
            aliases: Array.isArray(settings.aliases) ? (settings.aliases as string[]) : undefined,
            allowedApps: Array.isArray(settings.allowedApps) ? (settings.allowedApps as string[]) : undefined,
            variables: typeof settings.variables === 'object' && settings.variables !== null ? (settings.variables as Record<string, string>) : undefined,
          }),
        );
      }
    });
    return entries;
  }

  /**
   * A `text` copy of a clip under the next free copy name, in the same collections, with its meta
   * less the copy and paste history and provenance, and its snippet settings without the
   * abbreviation. Nothing for a missing or concealed clip or one without text; pictures are refused.
   */
  async duplicateClip(id: string): Promise<string | undefined> {
    const engine = await this.#host.engine();
    const clip = this.#host.library.clip(id) ?? (await engine.storage.getClip(id));
    if (clip === null || clip === undefined || clip.sensitive) return undefined;
    if (clip.type === 'image') throw new Error(PICTURE_DUPLICATE_REFUSED);
    const text = await readClipText(engine, this.#host.codec, clip);
    if (text === undefined || text === '') return undefined;
    const titles = (await engine.storage.listClipSummaries()).map((summary) => summary.title);
    let meta = withoutKeys(clip.meta, ['copyCount', 'pasteCount', 'lastPastedAt', 'generatedFrom']);
    if (typeof meta.snippet === 'object' && meta.snippet !== null) {
      const { abbreviation: _abbreviation, ...settings } = meta.snippet as Record<string, unknown>;
      meta = { ...meta, snippet: settings };
    }
    const copy = this.#textClip(engine, text, {
      title: copyName(clip.title, titles, this.#host.now()),
      meta,
      collectionIds: clip.collectionIds,
    });
    await commitClips(engine, [copy]);
    await this.#written([copy.id]);
    return copy.id;
  }

  // -------------------------------------------------------------------------------------------
  // Editing

  /**
   * Edits the title and the text. A blank or unchanged title or text changes nothing; a new title
   * keeps the clip's first title in `meta.originalTitle`; a new text replaces the content (and drops
   * the blob and the rich text). A picture's or a file's text cannot be edited: that would drop the
   * picture or the file's bytes.
   * When anything changed, the clip's conflict backups are deleted.
   */
  async editClip(id: string, changes: { readonly title?: string; readonly body?: string }): Promise<void> {
    await this.editStored(id, async (clip, engine) => {
      const current = (await readClipText(engine, this.#host.codec, clip)) ?? '';
      const title = changes.title?.trim();
      const body = changes.body?.trim();
      const newTitle = title !== undefined && title !== '' && title !== clip.title ? title : undefined;
      const newBody = body !== undefined && body !== '' && body !== current.trim() ? body : undefined;
      if (newBody !== undefined && clip.type === 'image') throw new Error(PICTURE_TEXT_EDIT_REFUSED);
      if (newBody !== undefined && clip.type === 'file') throw new Error(FILE_TEXT_EDIT_REFUSED);
      let edited = clip;
      if (newTitle !== undefined) {
        const meta = edited.meta.originalTitle === undefined ? { ...edited.meta, originalTitle: edited.title } : edited.meta;
        edited = this.#edit(edited, engine, { title: newTitle, meta });
      }
      if (newBody !== undefined) {
        const preview = edited.sensitive ? '' : previewFor(edited.type, newBody, edited.meta.dimensions);
        edited = this.#edit(edited, engine, {
          content: this.#host.codec.sealText(engine.group, newBody),
          hash: clipHash(edited.type, newBody),
          preview,
          title: edited.title === '' ? preview : edited.title,
          blob: undefined,
          html: undefined,
        });
      }
      if (edited === clip) return undefined;
      await engine.storage.deleteClipRevisions(id);
      return edited;
    });
  }

  togglePin(id: string): Promise<void> {
    return this.#simple(id, (clip) => ({ pinned: !clip.pinned }));
  }

  /** Sets or removes the expiry; nothing when unchanged. */
  setExpiry(id: string, expiresAt: string | undefined | null): Promise<void> {
    const at = expiresAt ?? undefined;
    return this.#simple(id, (clip) => (clip.expiresAt === at ? undefined : { expiresAt: at }));
  }

  /** This device only: turning it on writes no outbox entry, turning it off writes one. */
  setLocalOnly(id: string, on: boolean): Promise<void> {
    return this.#simple(id, (clip) => {
      if ((clip.meta.localOnly === true) === on) return undefined;
      return { meta: on ? { ...clip.meta, localOnly: true } : withoutKeys(clip.meta, ['localOnly']) };
    });
  }

  /** Sets the code language (marked as the user's choice) or removes both. */
  /** Sets a clip's kind; "auto" asks the classifiers (see retype.ts). */
  setClipType(id: string, kind: string): Promise<void> {
    return this.#setClipType(id, kind);
  }

  setClipLanguage(id: string, language: string | undefined | null): Promise<void> {
    return this.#simple(id, (clip) => ({
      meta:
        language === undefined || language === null || language === ''
          ? withoutKeys(clip.meta, ['language', 'languageOverridden'])
          : { ...clip.meta, language, languageOverridden: true },
    }));
  }

  /** Points a file clip at a new location. */
  relinkFile(id: string, location: string): Promise<void> {
    return this.editStored(id, (clip, engine) => {
      if (clip.type !== 'file') return undefined;
      return this.#edit(clip, engine, {
        meta: { ...clip.meta, url: location },
        content: this.#host.codec.sealText(engine.group, location),
        preview: previewLine(location),
        hash: clipHash('file', location),
      });
    }).then(() => undefined);
  }

  recordPaste(id: string): Promise<void> {
    return this.#simple(id, (clip) => {
      const count = typeof clip.meta.pasteCount === 'number' ? clip.meta.pasteCount : 0;
      return { meta: { ...clip.meta, pasteCount: count + 1, lastPastedAt: isoNow(this.#host) } };
    });
  }

  updateSnippetSettings(id: string, snippet: Readonly<Record<string, unknown>>): Promise<void> {
    return this.#simple(id, (clip) => ({ meta: { ...clip.meta, snippet } }));
  }

  async #simple(id: string, changes: (clip: ClipRecord) => ClipChanges | undefined): Promise<void> {
    await this.editStored(id, (clip, engine) => {
      const change = changes(clip);
      return change === undefined ? undefined : this.#edit(clip, engine, change);
    });
  }

  // -------------------------------------------------------------------------------------------
  // Membership of one clip

  /**
   * Adds the clip to a collection or takes it out. Added to a local-only collection, a clip that is
   * not local-only becomes local-only. Nothing when the membership is already so.
   */
  async setClipCollection(id: string, collectionId: string, present: boolean): Promise<void> {
    await this.editStored(id, async (clip, engine) => {
      if ((clip.members[collectionId]?.present === true) === present) return undefined;
      const now = isoNow(this.#host);
      const collection = present ? await engine.storage.getCollection(collectionId) : null;
      const member = stampMembership(clip, collectionId, present, engine.clock.tick(), now);
      const local = collection?.localOnly === true && clip.meta.localOnly !== true;
      return this.#edit(member, engine, local ? { meta: { ...member.meta, localOnly: true } } : {});
    });
  }

  /**
   * Files the clip in one collection only. A local-only target makes the clip local-only, as every
   * other way into such a collection does, so that its clips never leave the device.
   */
  async moveToCollection(id: string, collectionId: string): Promise<void> {
    await this.editStored(id, async (clip, engine) => {
      const now = isoNow(this.#host);
      let moved = clip;
      for (const other of clip.collectionIds) {
        if (other !== collectionId) moved = stampMembership(moved, other, false, engine.clock.tick(), now);
      }
      if (moved.members[collectionId]?.present !== true) moved = stampMembership(moved, collectionId, true, engine.clock.tick(), now);
      const collection = await engine.storage.getCollection(collectionId);
      const local = collection?.localOnly === true && moved.meta.localOnly !== true;
      return this.#edit(moved, engine, local ? { meta: { ...moved.meta, localOnly: true } } : {});
    });
  }

  // -------------------------------------------------------------------------------------------
  // Conflict backups

  listRevisions(id: string): Promise<ClipRevision[]> {
    return this.#host.engine().then((engine) => engine.storage.listClipRevisions(id));
  }

  /** Edits the clip back to a revision's title and text; an unknown revision changes nothing. */
  async restoreRevision(id: string, revisionId: string): Promise<void> {
    const engine = await this.#host.engine();
    const revision = (await engine.storage.listClipRevisions(id)).find((entry) => entry.id === revisionId);
    if (revision === undefined) return;
    const text = openContent(engine, this.#host.codec, revision);
    await this.editClip(id, { title: revision.title, ...(text === undefined ? {} : { body: text }) });
  }

  /**
   * Keeps the local version of a snippet that a concurrent edit from another device replaced: only
   * for a clip neither concealed nor ephemeral whose text can be read. The storage keeps the newest.
   */
  async recordConflictBackup(local: ClipRecord, localText: string, operation?: string): Promise<void> {
    if (local.sensitive || local.ephemeral) return;
    const engine = await this.#host.engine();
    const text = local.blob !== undefined && local.type !== 'image' ? await readClipText(engine, this.#host.codec, local) : localText;
    if (text === undefined || !isSnippet(local, text)) return;
    await engine.storage.saveClipRevision({
      id: this.#host.newId(),
      clipId: local.id,
      title: local.title,
      content: this.#host.codec.sealText(engine.group, text),
      bytes: utf8Length(text),
      reason: 'conflict',
      ...(operation === undefined ? {} : { operation }),
      createdAt: isoNow(this.#host),
    });
  }

  // -------------------------------------------------------------------------------------------
  // Provenance

  /** The loaded sources of a generated clip, and how many are not loaded. */
  provenanceSources(item: Pick<ClipItem, 'generatedFrom'>): { present: ClipItem[]; missing: number } {
    const ids = item.generatedFrom?.sourceClipIds ?? [];
    const loaded = new Map(this.#host.library.items.get().map((entry) => [entry.id, entry]));
    const present = ids.flatMap((id) => loaded.get(id) ?? []);
    return { present, missing: ids.length - present.length };
  }

  /** The loaded clips generated from a clip. */
  provenanceDerived(id: string): ClipItem[] {
    return this.#host.library.items.get().filter((item) => {
      const from = this.#host.library.clip(item.id)?.meta.generatedFrom ?? item.generatedFrom;
      return from?.sourceClipIds.includes(id) === true;
    });
  }
}

/** The newest revision when it is a conflict backup (what the screens offer to restore). */
export function newestConflictRevision(revisions: readonly ClipRevision[]): ClipRevision | undefined {
  const newest = revisions[0];
  return newest?.reason === 'conflict' ? newest : undefined;
}
