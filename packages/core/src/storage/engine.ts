// `StorageEngine`: what a window holds to reach the library, made once per window. Inside the
// desktop shell the storage is `SqlStorage`, elsewhere `MemoryStorage`; beside it sit the blob store,
// the group keys, this device's logical clock and the platform.

import { createBlobStore } from '../blobs/store.ts';
import type { BlobStore } from '../blobs/store.ts';
import { deviceIdOf } from '../keys/identity.ts';
import type { KeyStore } from '../keys/key-store.ts';
import { currentSurface } from '../log/log.ts';
import { currentPlatform } from '../platform/environment.ts';
import type { Platform } from '../platform/environment.ts';
import { invoke as shellInvoke, isDesktopShell } from '../transport/shell.ts';
import { LamportClock } from '../records/clock.ts';
import type { Envelope } from '../records/types.ts';
import type { ClipSearchWords, KeywordScorer } from './clip-rules.ts';
import { MemoryStorage } from './memory-storage.ts';
import type { SearchIndex } from './search-index.ts';
import type { SemanticBlender } from './search-rules.ts';
import type { ModelVersionSource, TextEmbedder } from './sql-search-index.ts';
import { envelopeCodec, windowLogger } from './seams.ts';
import type { EnvelopeCodec, GroupKey, InvokeCommand, StorageLogger } from './seams.ts';
import { SqlStorage } from './sql-storage.ts';
import type { Storage } from './types.ts';

/**
 * The key store as the engine reads it; each getter fails until the keys were loaded. A source whose
 * `holdsIdentity` answers false (the paste strip's) gives the engine a clock that reads stamps but makes
 * none.
 */
export type KeySource = Pick<KeyStore, 'getIdentity' | 'getGroupKey' | 'allGroupKeys'> & Partial<Pick<KeyStore, 'holdsIdentity'>>;

export const NO_EDITS_WITHOUT_IDENTITY = 'This window cannot change the library.';

/** The clock of a window without the device identity: it follows stored stamps and refuses to make one. */
class ReadingClock extends LamportClock {
  constructor() {
    super('');
  }

  override tick(): never {
    throw new Error(NO_EDITS_WITHOUT_IDENTITY);
  }
}

export interface StorageEngine {
  readonly storage: Storage;
  readonly blobStore: BlobStore;
  /** The current group key. */
  readonly group: GroupKey;
  /** The current key and the retained ones. */
  readonly groups: readonly GroupKey[];
  readonly clock: LamportClock;
  readonly platform: Platform;
}

/**
 * The window that runs start-up maintenance of the search tables. No window of this system is the
 * "tray" surface; the main window lives as long as the application and opens first.
 */
export const MAINTAINING_WINDOW = 'main';

export interface EngineDependencies {
  readonly keys: KeySource;
  /** Inside the desktop shell; asked of the shell's bridge when absent. */
  readonly desktop?: boolean;
  /** The shell's command function; the shell's own when absent. */
  readonly invoke?: InvokeCommand;
  readonly codec?: EnvelopeCodec;
  /** The blob store; the shell's inside it, one in memory outside. */
  readonly blobStore?: BlobStore;
  /** This window's label ("main", "strip", "toast"); from the page's address when absent. */
  readonly windowLabel?: string;
  readonly platform?: Platform;
  readonly searchIndex?: SearchIndex;
  /** The embedding model (`shellEmbedder` over `embed_search_text`); no semantic index without it. */
  readonly embed?: TextEmbedder;
  /** The version of the embedding model in use. */
  readonly embeddingModelVersion?: ModelVersionSource;
  readonly searchWords?: ClipSearchWords;
  readonly scorer?: KeywordScorer;
  readonly blend?: SemanticBlender;
  readonly log?: StorageLogger;
}

export interface EngineProvider {
  /** The window's engine, made on the first call; a failure (keys not loaded) is not remembered. */
  getEngine(): Promise<StorageEngine>;
  /** Whether full-text rows carry clip bodies; the library sets it from `fullTextSearchEnabled`. */
  setFullTextBodies(enabled: boolean): void;
}

/** Opens an envelope with whichever known group key sealed it. */
export function decryptorOver(codec: EnvelopeCodec, keys: () => readonly GroupKey[]): (envelope: Envelope) => string {
  return (envelope) => {
    const key = keys().find((candidate) => candidate.id === envelope.keyId);
    if (key === undefined) throw new Error(`clip encrypted under unavailable group key ${envelope.keyId}`);
    return codec.openText(key, envelope);
  };
}

export function makeEngineProvider(deps: EngineDependencies): EngineProvider {
  let engine: StorageEngine | undefined;
  let fullTextBodies = false;

  const build = (): StorageEngine => {
    const { keys } = deps;
    const codec = deps.codec ?? envelopeCodec;
    // Reading the keys first makes a window whose keys are not loaded fail here, before anything is kept.
    const identity = keys.holdsIdentity?.() === false ? undefined : keys.getIdentity();
    keys.getGroupKey();
    const desktop = deps.desktop ?? isDesktopShell();
    const invoke: InvokeCommand | undefined = deps.invoke ?? (desktop ? (command, args, options) => shellInvoke(command, args, options) : undefined);
    let storage: Storage;
    if (desktop && invoke !== undefined) {
      storage = new SqlStorage({
        invoke,
        codec,
        groupKey: () => keys.getGroupKey(),
        decrypt: decryptorOver(codec, () => keys.allGroupKeys()),
        fullTextBodies: () => fullTextBodies,
        maintenance: (deps.windowLabel ?? currentSurface()) === MAINTAINING_WINDOW,
        log: deps.log ?? windowLogger,
        ...(deps.searchIndex ? { searchIndex: deps.searchIndex } : {}),
        ...(deps.embed ? { embed: deps.embed } : {}),
        ...(deps.embeddingModelVersion ? { modelVersion: deps.embeddingModelVersion } : {}),
        ...(deps.searchWords ? { searchWords: deps.searchWords } : {}),
        ...(deps.scorer ? { scorer: deps.scorer } : {}),
        ...(deps.blend ? { blend: deps.blend } : {}),
      });
    } else {
      storage = new MemoryStorage({
        codec,
        ...(deps.searchWords ? { searchWords: deps.searchWords } : {}),
        ...(deps.scorer ? { scorer: deps.scorer } : {}),
      });
    }
    return {
      storage,
      blobStore: deps.blobStore ?? createBlobStore(desktop ? invoke : undefined),
      get group() {
        return keys.getGroupKey();
      },
      get groups() {
        return keys.allGroupKeys();
      },
      clock: identity === undefined ? new ReadingClock() : new LamportClock(deviceIdOf(identity.publicKey)),
      platform: deps.platform ?? currentPlatform(),
    };
  };

  return {
    async getEngine() {
      engine ??= build();
      return engine;
    },
    setFullTextBodies(enabled) {
      fullTextBodies = enabled;
    },
  };
}
