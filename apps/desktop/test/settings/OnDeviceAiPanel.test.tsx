// @vitest-environment jsdom
// The On-device AI panel over the real installer on a back end in memory, and steered index and jobs.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { SUPPORT_MODEL_BYTES, SUPPORT_MODEL_FILES, SUPPORT_MODEL_RELEASE, makeSupportModelInstaller } from '@vondo/core/ai/support-models';
import type { HardwareProfile } from '@vondo/core/ai/transform-backend';
import type { AiJob } from '@vondo/core/library/ai-jobs';
import type { SemanticIndexSnapshot } from '@vondo/core/library/semantic-index';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { OnDeviceAiPanel } from '../../src/settings/OnDeviceAiPanel';
import type { OnDeviceAiServices } from '../../src/settings/OnDeviceAiPanel';
import { modelSizeText, recommendedTransformTier, statusCard } from '../../src/settings/on-device-ai-text';

afterEach(cleanup);

interface Given {
  readonly groups?: { embeddings: number; ocr: number; llm: number };
  readonly release?: string | null;
  readonly rollback?: { embeddings: boolean; ocr: boolean; llm: boolean };
  readonly index?: SemanticIndexSnapshot;
  readonly jobs?: readonly AiJob[];
  readonly verify?: readonly { relativePath: string; ok: boolean }[];
  readonly transformCheck?: { relativePath: string; present: boolean; ok: boolean; bytes: number } | null;
  /** Whether the release list pins every download (default: it does). */
  readonly pinned?: boolean;
  /** Transforms on, with the chosen transform model pinned or not. */
  readonly transformPinned?: boolean;
}

function services(given: Given = {}) {
  const groups = given.groups ?? { embeddings: 0, ocr: 0, llm: 0 };
  const invoke = vi.fn(async (command: string) => {
    switch (command) {
      case 'ai_model_disk_usage':
        return { root: '/models', groups };
      case 'ai_model_install_status':
        return { installed: groups.embeddings > 0, installedFiles: 0, requiredFiles: 6, installedRelease: given.release ?? null, downloadable: given.pinned ?? true };
      case 'ai_model_rollback_status':
        return given.rollback ?? { embeddings: false, ocr: false, llm: false };
      case 'verify_ai_models':
        return given.verify ?? [];
      default:
        return null;
    }
  });
  const retry = vi.fn(async () => undefined);
  // Snapshots keep their identity between reads, as the library's do.
  const index = given.index ?? { phase: 'stale', indexed: 0, indexable: 10 };
  const jobs = given.jobs ?? [];
  const value: OnDeviceAiServices = {
    installer: makeSupportModelInstaller(() => ({ invoke })),
    transform: {
      localTransformStatus: async () => 'needs-download',
      listTransformModels: async () => ({
        selected: 'balanced',
        models:
          given.transformPinned === undefined
            ? []
            : [{ id: 'balanced', label: 'Balanced', detail: '', parameters: '', bytes: 1117320736, estimatedRamBytes: 2100000000, license: 'Apache-2.0', installed: false, downloadable: given.transformPinned }],
        downloadStatus: { active: false, received: 0, total: 0, verifying: false },
      }),
      transformModelBytes: async () => (given.transformPinned === undefined ? 0 : 1117320736),
      transformHardwareProfile: async () => ({ memoryBytes: 8e9, gpus: [], accelerationAvailable: false, backend: 'CPU' }),
      startTransformModelDownload: async () => undefined,
      cancelTransformModelDownload: async () => undefined,
      selectTransformModel: async () => undefined,
      verifyTransformModel: async () => given.transformCheck ?? null,
      subscribeTransformModelDownload: async () => () => undefined,
    },
    capabilities: async () => ({ embeddings: groups.embeddings > 0, classification: false, ocr: groups.ocr > 0, translation: false }),
    resetCapabilities: vi.fn(),
    index: {
      subscribe: () => () => undefined,
      getSnapshot: () => index,
      refresh: async () => undefined,
      backfill: async () => undefined,
      backfillIfAllowed: async () => undefined,
      cancel: () => undefined,
      resume: async () => undefined,
      reindex: async () => undefined,
      invalidate: async () => undefined,
    },
    jobs: { subscribe: () => () => undefined, getSnapshot: () => jobs, retry },
    settings: () => ({ ...SETTINGS_DEFAULTS, aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, aiTransformsEnabled: given.transformPinned !== undefined }),
  };
  return { value, invoke, retry };
}

async function show(given: Given = {}) {
  const made = services(given);
  render(<OnDeviceAiPanel services={made.value} />);
  // The first refresh settles.
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return made;
}

const INSTALLED = { embeddings: 23_000_000, ocr: 14_000_000, llm: 0 };

describe('OnDeviceAiPanel', () => {
  it('with nothing installed says search by meaning is off and offers the download with its size', async () => {
    const { value } = await show();
    expect(screen.getByText('Search by meaning is off')).toBeTruthy();
    expect(screen.getByText('Needs the embedding model below. Until then, every search is keyword-only.')).toBeTruthy();
    expect(screen.getByRole('button', { name: `Download · ${modelSizeText(SUPPORT_MODEL_BYTES)}` })).toBeTruthy();
    expect(value.resetCapabilities).toHaveBeenCalled();
  });

  it('without pinned digests offers no download and says why', async () => {
    const { invoke } = await show({ pinned: false });
    const card = screen.getByRole('region', { name: 'Search & image text models' });
    expect(within(card).getByText("This build has no pinned model release yet, so models can't be downloaded.")).toBeTruthy();
    expect(within(card).queryByRole('button', { name: /^Download/ })).toBeNull();
    expect(invoke.mock.calls.some(([command]) => command === 'download_ai_model_file')).toBe(false);
    cleanup();

    // Installed from elsewhere: kept and removable, but no re-download sets it aside for a download that must fail.
    await show({ groups: INSTALLED, release: SUPPORT_MODEL_RELEASE, pinned: false });
    const installed = screen.getByRole('region', { name: 'Search & image text models' });
    expect(within(installed).getByRole('button', { name: 'Delete' })).toBeTruthy();
    expect(within(installed).queryByRole('button', { name: 'Re-download' })).toBeNull();
  });

  it.each([
    ['not pinned', false, false],
    ['pinned', true, true],
  ])('offers the chosen transform model for download only when it is %s', async (_name, pinned, offered) => {
    await show({ transformPinned: pinned });
    const card = screen.getByRole('region', { name: 'Vondo local transform model' });
    expect(within(card).queryByRole('button', { name: /^Download/ }) !== null).toBe(offered);
    expect(within(card).queryByText("This build has no pinned model release yet, so models can't be downloaded.") !== null).toBe(!offered);
  });

  it('offers an update over an older release, and keeps rollback disabled with one copy of two', async () => {
    await show({ groups: INSTALLED, release: '2025.01-support-0', rollback: { embeddings: true, ocr: false, llm: false } });
    const card = screen.getByRole('region', { name: 'Search & image text models' });
    expect(within(card).getByText('Update available')).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'Update model' })).toBeTruthy();
    expect((within(card).getByRole('button', { name: 'Rollback' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('reads "Installed" with the size on the current release, with rollback once both copies exist', async () => {
    await show({ groups: INSTALLED, release: SUPPORT_MODEL_RELEASE, rollback: { embeddings: true, ocr: true, llm: false } });
    const card = screen.getByRole('region', { name: 'Search & image text models' });
    expect(within(card).getByText('Installed · 37 MB')).toBeTruthy();
    expect((within(card).getByRole('button', { name: 'Rollback' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('lists a failed network job as "failed · network" with a Retry that retries it', async () => {
    const { retry } = await show({ jobs: [{ clipId: '01938f2a-6c1e-7c55', state: 'failed', attempt: 2, failure: 'network' }] });
    expect(screen.getByText('1 clip waiting or failed')).toBeTruthy();
    const row = screen.getByText('01938f2a').closest('.ai-job-row') as HTMLElement;
    expect(row.textContent).toContain('failed · network');
    fireEvent.click(within(row).getByRole('button', { name: 'Retry' }));
    expect(retry).toHaveBeenCalledWith('01938f2a-6c1e-7c55');
  });

  it('counts support files that are not installed as failed when re-verifying', async () => {
    const support = SUPPORT_MODEL_FILES.filter((file) => file.inline === undefined).map((file) => ({ relativePath: file.path, ok: false }));
    await show({
      groups: { embeddings: 0, ocr: 0, llm: 2e9 },
      verify: support,
      transformCheck: { relativePath: 'llm/model.gguf', present: true, ok: true, bytes: 2e9 },
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Re-verify' }));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.getByRole('alert').textContent).toBe(`6 of 7 files failed: ${support.map((entry) => entry.relativePath).join(', ')}. Delete and re-download.`);
  });
});

describe('recommendedTransformTier', () => {
  const profile = (memoryGb: number, gpuGb = 0, accelerationAvailable = false): HardwareProfile => ({
    memoryBytes: memoryGb * 1e9,
    gpus: gpuGb > 0 ? [{ name: 'GPU', memoryBytes: gpuGb * 1e9 }] : [],
    accelerationAvailable,
    backend: 'Vulkan',
  });
  it.each([
    [profile(16), 'quality'],
    [profile(8), 'balanced'],
    [profile(4), 'lite'],
    [profile(4, 4, true), 'quality'],
    [profile(4, 4, false), 'lite'],
  ])('%o recommends %s', (hardware, tier) => {
    expect(recommendedTransformTier(hardware)).toBe(tier);
  });
});

describe('statusCard', () => {
  it.each<[string, SemanticIndexSnapshot, string]>([
    ['a model change', { phase: 'stale', indexed: 0, indexable: 5, mismatch: { reason: 'model-version', from: 'a', to: 'b' } }, 'Index needs rebuilding'],
    ['a stored failure', { phase: 'error', indexed: 0, indexable: 5, failure: 'model-missing' }, "The embedding model isn't installed"],
    ['a user’s pause', { phase: 'paused', indexed: 2, indexable: 5, failure: 'cancelled' }, 'Indexing paused'],
    ['an empty library', { phase: 'complete', indexed: 0, indexable: 0 }, 'Nothing to index yet'],
  ])('names %s', (_name, index, title) => {
    expect(statusCard({ index, semanticOn: true, supportInstalled: true }).title).toBe(title);
  });
});
