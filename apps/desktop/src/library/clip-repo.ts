// The window's library repository, made on first use. Inside the desktop shell it reaches the back end
// through the shell's commands and events; in a plain browser it runs on memory and hears no events.
// The HUD never asks for it, so it never has one.
import { waitingAiLayer } from '@vondo/core/enrichment/ai-layer';
import { ClipEnrichments } from '@vondo/core/enrichment/library-enrichment';
import { KeyStore } from '@vondo/core/keys/key-store';
import type { NativeInvoke } from '@vondo/core/keys/native';
import { ClipRepository } from '@vondo/core/library/repository';
import type { LocalArea } from '@vondo/core/library/repository';
import { pageFocusWatcher } from '@vondo/core/library/window-events';
import { currentSurface } from '@vondo/core/log/log';
import { emit, invoke, isDesktopShell, listen } from '@vondo/core/platform/shell';
import { ClipPictures } from '@vondo/core/pictures/clip-pictures';
import { librarySemanticBlender } from '@vondo/core/search/blend';
import { clipSearchKeywords } from '@vondo/core/search/keywords';
import { libraryKeywordScorer } from '@vondo/core/search/scorer';
import { makeEngineProvider } from '@vondo/core/storage/engine';
import { provideSettingsSource } from '../shell/settings-source.ts';

function pageLocalStorage(): LocalArea | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

const shellInvoke: NativeInvoke = (command, args, options) => invoke(command, args, options);

let repository: ClipRepository | undefined;

/** The library repository of this window (`clipRepo`). */
export function clipRepo(): ClipRepository {
  if (repository !== undefined) return repository;
  const desktop = isDesktopShell();
  const label = currentSurface();
  const localStorage = pageLocalStorage();
  let engineStorage: { setActiveGroupKey(key: Parameters<KeyStore['installGroupKey']>[0]): void } | undefined;
  const keys = new KeyStore({
    insideShell: desktop,
    loadInvoke: () => (desktop ? shellInvoke : undefined),
    localStorage,
    setActiveGroupKey: (group) => engineStorage?.setActiveGroupKey(group),
  });
  const engine = makeEngineProvider({
    keys,
    desktop,
    windowLabel: label,
    ...(desktop ? { invoke: shellInvoke } : {}),
    // The library's search: kind words in the index, its keyword scorer and its meaning blend.
    searchWords: clipSearchKeywords,
    scorer: libraryKeywordScorer,
    blend: librarySemanticBlender,
  });
  repository = new ClipRepository({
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
    ...(desktop ? { invoke: shellInvoke, emit, listen } : {}),
    focus: pageFocusWatcher,
    localStorage,
    pictures: (hooks) => new ClipPictures(hooks),
    // Text recognition, classification and translation wait for the local-AI models.
    enrichment: (hooks) => new ClipEnrichments({ ...hooks, ai: waitingAiLayer(desktop ? shellInvoke : undefined) }),
  });
  return repository;
}

// The shell context follows the library's settings document in every window that loads the library.
provideSettingsSource(async () => {
  const repo = clipRepo();
  await repo.whenStarted();
  return {
    getSettingsSnapshot: () => repo.getSettingsSnapshot(),
    subscribeSettings: (listener) => repo.subscribeSettings(listener),
    updateSetting: (key, value) => repo.updateSetting(key, value),
  };
});
