// What a window hands its library repository: its label and place (desktop shell or plain browser),
// the key store and the engine provider, the shell's command and event functions, and the modules and
// members that replace the stand-ins (pictures, enrichment, capture, sync, AI, backup, paste stack).

import type { ClipItemBuilders } from '../clips/clip-item.ts';
import type { EngineProvider } from '../storage/engine.ts';
import type { EmitEvent, EnvelopeCodec, InvokeCommand, ListenEvent, StorageLogger } from '../storage/seams.ts';
import type { CaptureLog } from './capture-owner.ts';
import type {
  CaptureIngestion,
  DemoLibrary,
  DuplicatePass,
  EnrichmentHooks,
  LibraryEnrichment,
  LibraryMaintenance,
  LibraryMembers,
  LibraryPictures,
  PictureHooks,
} from './contracts.ts';
import type { KeyRotation, RepositoryKeys } from './group-keys.ts';
import type { AiTextClassifier } from './retype.ts';
import type { LocalArea } from './settings-effects.ts';
import type { FocusWatcher } from './window-events.ts';

export interface ClipRepositoryOptions {
  /** This window's label ("main", "strip", …): the origin of its events. */
  readonly label: string;
  /** Inside the desktop shell: events, native commands, capture ownership. */
  readonly desktop: boolean;
  readonly keys: RepositoryKeys;
  readonly engine: EngineProvider;
  /** The shell's command and event functions; unused outside the desktop shell. */
  readonly invoke?: InvokeCommand;
  readonly emit?: EmitEvent;
  readonly listen?: ListenEvent;
  /** Focus and visibility of the window, for revision recovery. */
  readonly focus?: FocusWatcher;
  readonly localStorage?: LocalArea | null;
  readonly log?: StorageLogger;
  readonly captureLog?: CaptureLog;
  readonly codec?: EnvelopeCodec;
  /** Milliseconds since the epoch. */
  readonly now?: () => number;
  /** A new version-7 UUID. */
  readonly newId?: () => string;
  /** Reloads the page (factory reset in a plain browser). */
  readonly reloadPage?: () => void;
  /** Writes text through the webview's own clipboard. */
  readonly writeWebviewClipboard?: (text: string) => Promise<void>;
  readonly items?: ClipItemBuilders;
  /** Whether the back end's native list shows that surface's library. */
  readonly nativeListActive?: (surface: string) => boolean;
  readonly members?: Partial<LibraryMembers>;
  readonly maintenance?: LibraryMaintenance;
  /** Builds the pictures module (thumbnails, picture bytes, pixel hashes). */
  readonly pictures?: (hooks: PictureHooks) => LibraryPictures;
  /** Builds the enrichment module (AI enrichment, link previews). */
  readonly enrichment?: (hooks: EnrichmentHooks) => LibraryEnrichment;
  readonly capture?: CaptureIngestion;
  readonly dedupe?: DuplicatePass;
  /** The key rotation (the keys module's by default). */
  readonly rotation?: KeyRotation;
  readonly demo?: DemoLibrary;
  /** The on-device AI classifier asked when a clip's kind is set to "auto". */
  readonly classifyText?: AiTextClassifier;
}

/** The picture operations the windows call. */
export type WindowPictures = Pick<
  LibraryPictures,
  | 'thumbnail'
  | 'cachedThumbnail'
  | 'imageBytes'
  | 'imageDataUrl'
  | 'clipboardImageDataUrl'
  | 'blobImageUrl'
  | 'releaseImageCaches'
  | 'imageFailureReason'
  | 'storeLinkImage'
>;

/** The link-preview operations the windows call. */
export type WindowLinkPreviews = Pick<LibraryEnrichment, 'refreshLinkPreview' | 'removeLinkPreview' | 'blockPreviewDomain' | 'unblockPreviewDomain'>;
