// A clip detail's services on memory, each member a spy that tests can replace.
import { vi } from 'vitest';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { DetailServices } from '../../src/detail/services';
import type { CardClip } from '../../src/cards/card-text';

export function detailClip(fields: Partial<CardClip>): CardClip {
  const base: ClipItem = {
    id: 'c1',
    kind: 'text',
    source: 'linux',
    title: 'A title',
    preview: 'preview text',
    createdAt: '2026-03-01T11:00:00.000Z',
    copiedAt: '2026-03-01T11:00:00.000Z',
    favorite: false,
    pinned: false,
    collectionIds: [],
  };
  return { ...base, ...fields } as CardClip;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Spy = <T extends (...args: any[]) => any>(impl: T) => T;

/** `spy` wraps each member; inside the shell, where `vi` does not exist, pass one that returns it as it is. */
export function fakeServices(
  overrides: Partial<DetailServices> = {},
  settings: { aiTransformsEnabled?: boolean; savedPrompts?: unknown[] } = {},
  spy: Spy = (impl) => vi.fn(impl) as never,
): DetailServices {
  let snapshot = { aiTransformsEnabled: settings.aiTransformsEnabled ?? true, savedPrompts: settings.savedPrompts ?? [] };
  const listeners = new Set<() => void>();
  const services: DetailServices = {
    plaintextOf: spy(async () => ''),
    imageBytes: spy(async () => null),
    imageFailureReason: spy(async () => null),
    thumbnail: spy(async () => null),
    blobImageUrl: spy(async () => null),
    provenanceSources: spy(() => ({ present: [], missing: 0 })),
    provenanceDerived: spy(() => []),
    listRevisions: spy(async () => []),
    hasLikelySynced: spy(() => false),
    settings: () => snapshot,
    subscribeSettings: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setClipLanguage: spy(async () => undefined),
    relinkFile: spy(async () => undefined),
    setExpiry: spy(async () => undefined),
    setLocalOnly: spy(async () => undefined),
    setConcealed: spy(async () => undefined),
    editClip: spy(async () => undefined),
    createTransformedClip: spy(async () => 'new-clip'),
    createGeneratedClip: spy(async () => 'generated-clip'),
    restoreRevision: spy(async () => undefined),
    refreshLinkPreview: spy(async () => undefined),
    removeLinkPreview: spy(async () => undefined),
    blockPreviewDomain: spy(async () => undefined),
    updateSetting: spy(async (key: string, value: unknown) => {
      snapshot = { ...snapshot, [key]: value };
      for (const listener of listeners) listener();
    }),
    updateSnippetSettings: spy(async () => undefined),
    createCollection: spy(async () => 'new-collection'),
    setClipCollection: spy(async () => undefined),
    translationAvailable: spy(async () => true),
    recordAiFeedback: spy(async () => undefined),
    correctAiData: spy(async () => undefined),
    rerunAi: spy(async () => undefined),
    removeAiData: spy(async () => undefined),
    targetApp: spy(async () => 'org.gnome.TextEditor'),
    authenticateSensitive: spy(async () => true),
    sensitiveAuthUnavailable: spy(async () => null),
    inspectFile: spy(async () => ({ exists: true, isFile: true })),
    revealFile: spy(async () => true),
    openFile: spy(async () => true),
    openAddress: spy(async () => undefined),
    copyText: spy(async () => undefined),
    runCode: spy(async () => ({ exitCode: 0, stdout: '', stderr: '', timedOut: false })),
    transforms: {
      status: spy(async () => 'ready' as const),
      model: spy(async () => 'small-model'),
      warm: spy(async () => undefined),
      transform: spy(async function* () {
        yield 'done';
      }),
      modelBytes: spy(async () => 1_200_000_000),
      startDownload: spy(async () => undefined),
      cancelDownload: spy(async () => undefined),
      subscribeDownload: spy(async () => () => undefined),
    },
    ...overrides,
  };
  return services;
}
