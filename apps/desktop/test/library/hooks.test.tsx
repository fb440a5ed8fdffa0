// @vitest-environment jsdom
import { StrictMode } from 'react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { Snapshot } from '@vondo/core/library/snapshot';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { LibraryProvider } from '../../src/library/LibraryContext.tsx';
import type { LibraryRepository } from '../../src/library/types.ts';
import { useLibraryClips, useSemanticIndex, useSettings } from '../../src/library/useLibrary.ts';
import { useHudSettingsSync, useStripFocusSync } from '../../src/library/useSettingsPushes.ts';
import { useAiModelInfo } from '../../src/library/useAiModelInfo.ts';

const NO_MORE_TRASH = { hasMore: false, loadingMore: false };

afterEach(() => {
  cleanup();
  delete (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__;
});

const INDEX_STATE = { phase: 'stale', indexed: 0, indexable: 0 };

function fakeRepository(start: () => Promise<void> = async () => undefined) {
  const items = new Snapshot<readonly ClipItem[]>([]);
  const settings = new Snapshot<SettingsDocument>({ ...SETTINGS_DEFAULTS });
  const loaded = new Snapshot<boolean>(true);
  const empty = new Snapshot<readonly never[]>([]);
  const repo = {
    start: vi.fn(start),
    lists: {
      subscribe: items.subscribe,
      getSnapshot: items.get,
      subscribeLoaded: empty.subscribe,
      getLoaded: () => false,
      subscribeCollections: empty.subscribe,
      getCollections: empty.get,
      subscribeTrash: empty.subscribe,
      getTrashSnapshot: empty.get,
      subscribeTrashPaging: empty.subscribe,
      getTrashPaging: () => NO_MORE_TRASH,
    },
    sync: {
      subscribeStatus: empty.subscribe,
      getStatus: () => 'offline',
      subscribeLegacyDevices: empty.subscribe,
      getLegacyDevices: empty.get,
    },
    semanticIndex: {
      subscribe: empty.subscribe,
      getSnapshot: () => INDEX_STATE,
      refresh: vi.fn(async () => undefined),
    },
    aiJobs: { subscribe: empty.subscribe, getSnapshot: empty.get },
    devices: { snapshot: { subscribe: empty.subscribe, get: empty.get } },
    stack: { subscribe: empty.subscribe, getSnapshot: empty.get, getIdsSnapshot: empty.get },
    settings: {
      subscribe: (listener: () => void) => {
        const offSettings = settings.subscribe(listener);
        const offLoaded = loaded.subscribe(listener);
        return () => {
          offSettings();
          offLoaded();
        };
      },
      snapshot: settings.get,
      loaded: loaded.get,
    },
  } satisfies LibraryRepository;
  return { repo, items, settings, loaded };
}

function wrapperFor(repo: LibraryRepository) {
  return ({ children }: { children: ReactNode }) => (
    <StrictMode>
      <LibraryProvider repository={repo}>{children}</LibraryProvider>
    </StrictMode>
  );
}

function fakeShell() {
  const invoke = vi.fn(async (_command: string, _args?: unknown) => null as unknown);
  (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__ = {
    invoke: (command: string, args?: unknown) => invoke(command, args),
    label: 'main',
  };
  return invoke;
}

describe('library view hooks', () => {
  it('each view starts the library once and re-renders when the list is replaced', async () => {
    const { repo, items } = fakeRepository();
    const wrapper = wrapperFor(repo);
    const first = renderHook(() => useLibraryClips(), { wrapper });
    renderHook(() => useLibraryClips(), { wrapper });
    expect(repo.start).toHaveBeenCalledTimes(2);
    const next = [{ id: 'a' } as ClipItem];
    act(() => items.set(next));
    expect(first.result.current).toBe(next);
  });

  it('a failed start sends one native-error event per failing view with the category sentence', async () => {
    const { repo } = fakeRepository(async () => {
      throw new Error('database is locked');
    });
    const heard: string[] = [];
    const onError = (event: Event) => heard.push((event as CustomEvent<string>).detail);
    window.addEventListener('vondo:native-error', onError);
    const view = renderHook(() => useLibraryClips(), { wrapper: wrapperFor(repo) });
    await act(async () => {
      await Promise.resolve();
    });
    window.removeEventListener('vondo:native-error', onError);
    expect(heard).toEqual(['Vondo could not read or save local data. Open Diagnostics before retrying.']);
    expect(view.result.current).toEqual([]);
  });

  it('the semantic index view asks for a fresh status once', () => {
    const { repo } = fakeRepository();
    renderHook(() => useSemanticIndex(), { wrapper: wrapperFor(repo) });
    expect(repo.semanticIndex.refresh).toHaveBeenCalledTimes(1);
  });
});

describe('settings pushed to the back end', () => {
  it('pushes the HUD position then its switch, "top" for anything but "bottom"', () => {
    const invoke = fakeShell();
    const { repo, settings } = fakeRepository();
    renderHook(() => useHudSettingsSync(), { wrapper: wrapperFor(repo) });
    expect(invoke).toHaveBeenCalledWith('set_hud_enabled', { enabled: false });
    expect(invoke).toHaveBeenCalledWith('set_hud_position', { position: 'top' });
    invoke.mockClear();
    act(() => settings.set({ ...settings.get(), hudPosition: 'bottom' }));
    expect(invoke.mock.calls).toEqual([
      ['set_hud_position', { position: 'bottom' }],
      ['set_hud_enabled', { enabled: false }],
    ]);
    invoke.mockClear();
    act(() => settings.set({ ...settings.get(), hudPosition: 'left' as 'top' }));
    expect(invoke).toHaveBeenCalledWith('set_hud_position', { position: 'top' });
  });

  it('pushes nothing until the stored settings are read, then what they say', () => {
    const invoke = fakeShell();
    const { repo, settings, loaded } = fakeRepository();
    act(() => loaded.set(false));
    renderHook(() => [useHudSettingsSync(), useStripFocusSync()], { wrapper: wrapperFor(repo) });
    expect(invoke).not.toHaveBeenCalled();
    act(() => {
      settings.set({ ...settings.get(), hudEnabled: true, pasteStripOpensFocused: false });
      loaded.set(true);
    });
    expect(invoke.mock.calls).toEqual([
      ['set_hud_position', { position: 'top' }],
      ['set_hud_enabled', { enabled: true }],
      ['set_strip_opens_focused', { focused: false }],
    ]);
  });

  it('a document without the strip setting pushes "focused"; a false turns it off', () => {
    const invoke = fakeShell();
    const { repo, settings } = fakeRepository();
    const { pasteStripOpensFocused: _dropped, ...withoutKey } = SETTINGS_DEFAULTS;
    act(() => settings.set(withoutKey as SettingsDocument));
    renderHook(() => useStripFocusSync(), { wrapper: wrapperFor(repo) });
    expect(invoke).toHaveBeenCalledWith('set_strip_opens_focused', { focused: true });
    act(() => settings.set({ ...settings.get(), pasteStripOpensFocused: false }));
    expect(invoke).toHaveBeenLastCalledWith('set_strip_opens_focused', { focused: false });
  });

  it('pushes nothing outside the desktop shell, and a refused push is ignored', () => {
    const { repo } = fakeRepository();
    expect(() => renderHook(() => useHudSettingsSync(), { wrapper: wrapperFor(repo) })).not.toThrow();
    const invoke = fakeShell();
    invoke.mockRejectedValue('no such window');
    const view = renderHook(() => useSettings(), { wrapper: wrapperFor(repo) });
    renderHook(() => useStripFocusSync(), { wrapper: wrapperFor(repo) });
    expect(view.result.current.hudPosition).toBe('top');
  });
});

describe('AI model availability', () => {
  it('is null until answered and keeps the answer', async () => {
    const answer = { embeddings: true, classification: false, ocr: true, translation: false };
    const ask = vi.fn(async () => answer);
    const view = renderHook(() => useAiModelInfo(ask));
    expect(view.result.current).toBeNull();
    await act(async () => {
      await Promise.resolve();
    });
    expect(view.result.current).toEqual(answer);
  });
});
