// What the library asks of its enrichment module (AI enrichment, link previews) and what it hands the
// module when building it. `ClipEnrichments` implements it; the library holds a stand-in until one is
// handed in.

import type { LibraryChangeOperation } from '../clips/change-events.ts';
import type { PictureBytes } from '../pictures/contract.ts';
import type { BlobRef, ClipRecord } from '../records/types.ts';
import type { SettingsDocument } from '../settings/document.ts';
import type { StorageEngine } from '../storage/engine.ts';
import type { EnvelopeCodec, InvokeCommand, StorageLogger } from '../storage/seams.ts';

/** What the repository gives its enrichment module. */
export interface EnrichmentHooks {
  readonly desktop: boolean;
  readonly invoke?: InvokeCommand;
  readonly codec: EnvelopeCodec;
  readonly settings: () => SettingsDocument;
  readonly updateSetting: (key: string, value: unknown) => Promise<void>;
  readonly engine: () => Promise<StorageEngine>;
  /** A picture clip's bytes (with repair), or null. */
  readonly imageBytes: (clipId: string) => Promise<PictureBytes | null>;
  readonly storeLinkImage: (picture: PictureBytes) => Promise<BlobRef>;
  /** Refreshes the clips in this window and tells the other windows. */
  readonly publishClipChanges: (ids: readonly string[], operation?: LibraryChangeOperation) => Promise<void>;
  readonly pushSync: () => void;
  readonly log: StorageLogger;
  readonly now: () => number;
}

/** AI enrichment of clips, link previews and the link-preview pictures it keeps. */
export interface LibraryEnrichment {
  enrichClip(clip: ClipRecord): Promise<void>;
  /** Enriches the clips still waiting, paced. */
  enrichPending(): Promise<void>;
  /** Moves link-preview pictures held inline in enrichment records into blobs; answers how many. */
  migrateInlineLinkPictures(): Promise<number>;
  refreshLinkPreview(clipId: string): Promise<void>;
  removeLinkPreview(clipId: string): Promise<void>;
  blockPreviewDomain(clipId: string, domain: string): Promise<void>;
  unblockPreviewDomain(domain: string): Promise<void>;
}
