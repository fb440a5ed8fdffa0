// How a window builds its library repository: the key store, the storage engine with the library's
// search (kind words in the index, the keyword scorer and the meaning blend), pictures and enrichment.
// Inside the desktop shell it reaches the back end through the shell's commands and events; in a plain
// browser it runs on memory and hears no events.

import { Backups } from '../backup/manager.ts';
import { AiCapabilityCache, shellAiLayer } from '../enrichment/ai-layer.ts';
import { ClipEnrichments } from '../enrichment/library-enrichment.ts';
import { AiRunGate } from '../enrichment/run-gate.ts';
import { KeyStore } from '../keys/key-store.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import { ClipPictures } from '../pictures/clip-pictures.ts';
import { librarySemanticBlender } from '../search/blend.ts';
import { clipSearchKeywords } from '../search/keywords.ts';
import { libraryKeywordScorer } from '../search/scorer.ts';
import { makeEngineProvider } from '../storage/engine.ts';
import { shellEmbedder } from '../storage/sql-search-index.ts';
import type { EmitEvent, ListenEvent } from '../storage/seams.ts';
import { ClipAiJobs } from './ai-jobs.ts';
import { ClipRepository } from './repository.ts';
import type { ClipRepositoryOptions, LocalArea } from './repository.ts';
import { LibrarySemanticIndex } from './semantic-index.ts';
import { pageFocusWatcher } from './window-events.ts';
import { fullItemBuilders } from '../native-library/items.ts';
import { isNativeLibraryActive, setBlobTextReader } from '../native-library/window.ts';
import { logDebug } from '../log/log.ts';

export interface WindowRepositoryOptions {
  readonly label: string;
  /** The shell's calls; absent in a plain browser. */
  readonly shell?: { readonly invoke: InvokeCommand; readonly emit: EmitEvent; readonly listen: ListenEvent };
  readonly localStorage: LocalArea | null;
  /** Replaces parts of what the window would otherwise build. */
  readonly overrides?: Partial<ClipRepositoryOptions>;
}

/** The page's local storage, or null where the page may not use it. */
export function pageLocalStorage(): LocalArea | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The windows that may make the keys of a new installation; the others wait for one of them. */
const READ_ONLY_WINDOWS: ReadonlySet<string> = new Set(['strip']);

/** A window's library repository, not yet started. */
export function windowRepository({ label, shell, localStorage, overrides = {} }: WindowRepositoryOptions): ClipRepository {
  const desktop = shell !== undefined;
  let engineStorage: { setActiveGroupKey(key: Parameters<KeyStore['installGroupKey']>[0]): void } | undefined;
  const keys = new KeyStore({
    insideShell: desktop,
    loadInvoke: () => shell?.invoke,
    localStorage,
    setActiveGroupKey: (group) => engineStorage?.setActiveGroupKey(group),
    // Two windows hydrating on a first start could each make a key; the strip opens what exists. A page
    // outside the shell keeps its keys in memory, where no other window makes them.
    createKeys: !(desktop && READ_ONLY_WINDOWS.has(label)),
    // The back end gives these windows the group keys alone, never the device identity.
    loadsIdentity: !READ_ONLY_WINDOWS.has(label),
  });
  // One capability cache and one run gate (with its power cache) for the window's AI work.
  const capabilities = new AiCapabilityCache(shell?.invoke);
  const gate = new AiRunGate(shell === undefined ? {} : { invoke: shell.invoke });
  const engine = makeEngineProvider({
    keys,
    desktop,
    windowLabel: label,
    // The meaning blend and the vector backfill embed through the back end's on-device model; without
    // the model every embedding is null and search falls back to words alone.
    // The stored vectors carry the model's version, so a changed model shows as a stale index.
    ...(shell === undefined
      ? {}
      : {
          invoke: shell.invoke,
          embed: shellEmbedder(shell.invoke),
          embeddingModelVersion: async () => (await capabilities.get()).embeddingVersion ?? null,
        }),
    searchWords: clipSearchKeywords,
    scorer: libraryKeywordScorer,
    blend: librarySemanticBlender,
  });
  const repository = new ClipRepository({
    label,
    desktop,
    keys,
    engine: {
      getEngine: async () => {
        const built = await engine.getEngine();
        engineStorage = built.storage;
        return built;
      },
      setFullTextBodies: (enabled) => engine.setFullTextBodies(enabled),
    },
    ...(shell === undefined ? {} : { invoke: shell.invoke, emit: shell.emit, listen: shell.listen }),
    focus: pageFocusWatcher,
    localStorage,
    items: fullItemBuilders(),
    nativeListActive: isNativeLibraryActive,
    pictures: (hooks) => new ClipPictures(hooks),
    // Background enrichment runs only when the gate allows it with the idle flag false.
    enrichment: (hooks) =>
      new ClipEnrichments({ ...hooks, ai: shellAiLayer(shell?.invoke, (settings) => gate.allowed(settings, false), capabilities) }),
    members: {
      // The cloud drives wait for the cloud-drive client; exports and restores from files work now.
      backup: (hooks) => new Backups(hooks),
      aiJobs: (hooks) => new ClipAiJobs({ ...hooks, runAllowed: (settings, idle) => gate.allowed(settings, idle), localStorage }),
      semanticIndex: (hooks) =>
        new LibrarySemanticIndex({ ...hooks, runAllowed: (settings) => gate.allowed(settings, false), logDebug: (event) => logDebug(event) }),
    },
    ...overrides,
  });
  // The native detail of a file or a long text reads its blob through the repository.
  setBlobTextReader((id) => repository.lists.blobTextOf(id));
  return repository;
}
