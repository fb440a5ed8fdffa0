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

export function fakeServices(overrides: Partial<DetailServices> = {}, settings: { aiTransformsEnabled?: boolean; savedPrompts?: unknown[] } = {}): DetailServices {
  let snapshot = { aiTransformsEnabled: settings.aiTransformsEnabled ?? true, savedPrompts: settings.savedPrompts ?? [] };
  const listeners = new Set<() => void>();
  const services: DetailServices = {
    plaintextOf: vi.fn(async () => ''),
    imageBytes: vi.fn(async () => null),
    imageFailureReason: vi.fn(async () => null),
    thumbnail: vi.fn(async () => null),
    blobImageUrl: vi.fn(async () => null),
    provenanceSources: vi.fn(() => ({ present: [], missing: 0 })),
    provenanceDerived: vi.fn(() => []),
    listRevisions: vi.fn(async () => []),
    hasLikelySynced: vi.fn(() => false),
    settings: () => snapshot,
    subscribeSettings: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setClipLanguage: vi.fn(async () => undefined),
    relinkFile: vi.fn(async () => undefined),
    setExpiry: vi.fn(async () => undefined),
    setLocalOnly: vi.fn(async () => undefined),
    setConcealed: vi.fn(async () => undefined),
    editClip: vi.fn(async () => undefined),
    createTransformedClip: vi.fn(async () => 'new-clip'),
    createGeneratedClip: vi.fn(async () => 'generated-clip'),
    restoreRevision: vi.fn(async () => undefined),
    refreshLinkPreview: vi.fn(async () => undefined),
    removeLinkPreview: vi.fn(async () => undefined),
    blockPreviewDomain: vi.fn(async () => undefined),
    updateSetting: vi.fn(async (key: string, value: unknown) => {
      snapshot = { ...snapshot, [key]: value };
      for (const listener of listeners) listener();
    }),
    authenticateSensitive: vi.fn(async () => true),
    inspectFile: vi.fn(async () => ({ exists: true, isFile: true })),
    revealFile: vi.fn(async () => true),
    openFile: vi.fn(async () => true),
    openAddress: vi.fn(async () => undefined),
    copyText: vi.fn(async () => undefined),
    runCode: vi.fn(async () => ({ exitCode: 0, stdout: '', stderr: '', timedOut: false })),
    transforms: {
      status: vi.fn(async () => 'ready' as const),
      model: vi.fn(async () => 'small-model'),
      warm: vi.fn(async () => undefined),
      transform: vi.fn(async function* () {
        yield 'done';
      }),
      modelBytes: vi.fn(async () => 1_200_000_000),
      startDownload: vi.fn(async () => undefined),
      cancelDownload: vi.fn(async () => undefined),
      subscribeDownload: vi.fn(async () => () => undefined),
    },
    ...overrides,
  };
  return services;
}
