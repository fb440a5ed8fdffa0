// The On-device AI panel in fixed states, for design and preview work in a plain browser
// (`index.html?preview=ai-settings&state=…`): nothing installed, indexing with a failed job, an older
// release, and everything installed with the transform model, as a build with a pinned model release
// shows them.
import { makeSupportModelInstaller } from '@vondo/core/ai/support-models';
import type { TransformModelList } from '@vondo/core/ai/transform-backend';
import type { AiJob } from '@vondo/core/library/ai-jobs';
import type { SemanticIndexSnapshot } from '@vondo/core/library/semantic-index';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { OnDeviceAiPanel } from './OnDeviceAiPanel.tsx';
import type { OnDeviceAiServices } from './OnDeviceAiPanel.tsx';

export const PREVIEW_STATES = ['none', 'indexing', 'update', 'ready'] as const;
type PreviewState = (typeof PREVIEW_STATES)[number];

const MB = 1_000_000;
const MODELS: TransformModelList = {
  selected: 'balanced',
  models: [
    { id: 'lite', label: 'Lite', detail: 'Fast rewrites on any computer', parameters: '1B parameters', bytes: 800 * MB, estimatedRamBytes: 1_400 * MB, license: 'Apache-2.0', installed: false },
    { id: 'balanced', label: 'Balanced', detail: 'Good rewrites, moderate memory', parameters: '3B parameters', bytes: 2_000 * MB, estimatedRamBytes: 3_200 * MB, license: 'Apache-2.0', installed: true },
    { id: 'quality', label: 'Quality', detail: 'Best rewrites, needs 16 GB', parameters: '8B parameters', bytes: 4_900 * MB, estimatedRamBytes: 7_000 * MB, license: 'Apache-2.0', installed: false },
  ],
  downloadStatus: { active: false, received: 0, total: 0, verifying: false },
};

function fixed<T>(value: T) {
  return { subscribe: () => () => undefined, getSnapshot: () => value };
}

export function previewServices(state: PreviewState): OnDeviceAiServices {
  const installed = state !== 'none';
  const release = state === 'update' ? '2025.11-support-0' : installed ? undefined : null;
  const installer = makeSupportModelInstaller(() => ({
    invoke: async (command) => {
      if (command === 'ai_model_disk_usage') {
        return { root: installed ? '/home/you/.local/share/vondo/models' : '', groups: { embeddings: installed ? 23_700_000 : 0, ocr: installed ? 14_700_000 : 0, llm: state === 'ready' ? 2_000 * MB : 0 } };
      }
      if (command === 'ai_model_install_status') {
        return { installed, installedFiles: installed ? 6 : 0, requiredFiles: 6, installedRelease: release === undefined ? '2026.07-support-1' : release, downloadable: true };
      }
      if (command === 'ai_model_rollback_status') return { embeddings: state === 'ready', ocr: state === 'ready', llm: false };
      return null;
    },
  }));
  const index: SemanticIndexSnapshot =
    state === 'none'
      ? { phase: 'stale', indexed: 0, indexable: 1240 }
      : state === 'indexing'
        ? { phase: 'indexing', indexed: 512, indexable: 1240 }
        : state === 'update'
          ? { phase: 'stale', indexed: 1180, indexable: 1240 }
          : { phase: 'complete', indexed: 1240, indexable: 1240, bytes: 1_964_160 };
  const jobs: readonly AiJob[] =
    state === 'indexing'
      ? [
          { clipId: '01938f2a-6c1e-7c55-9a0b-4c1d2e3f4a5b', state: 'failed', attempt: 2, failure: 'network' },
          { clipId: '01938f2b-0a9d-7e21-8b3c-1d2e3f4a5b6c', state: 'queued', attempt: 1 },
        ]
      : [];
  return {
    installer,
    transform: {
      localTransformStatus: async () => (state === 'ready' ? 'ready' : 'needs-download'),
      listTransformModels: async () => (state === 'ready' ? MODELS : { ...MODELS, models: MODELS.models.map((model) => ({ ...model, installed: false })) }),
      transformModelBytes: async () => 2_000 * MB,
      transformHardwareProfile: async () => ({ memoryBytes: 16_000_000_000, gpus: [], accelerationAvailable: false, backend: 'CPU' }),
      startTransformModelDownload: async () => undefined,
      cancelTransformModelDownload: async () => undefined,
      selectTransformModel: async () => undefined,
      verifyTransformModel: async () => null,
      subscribeTransformModelDownload: async () => () => undefined,
    },
    capabilities: async () => ({ embeddings: installed, classification: installed, ocr: installed, translation: false, embeddingLastUse: installed ? Date.now() - 3_600_000 : null }),
    resetCapabilities: () => undefined,
    index: {
      ...fixed(index),
      refresh: async () => undefined,
      backfill: async () => undefined,
      backfillIfAllowed: async () => undefined,
      cancel: () => undefined,
      resume: async () => undefined,
      reindex: async () => undefined,
      invalidate: async () => undefined,
    },
    jobs: { ...fixed(jobs), retry: async () => undefined },
    settings: () => ({ ...SETTINGS_DEFAULTS, aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true, aiTransformsEnabled: state === 'ready' }),
  };
}

export function OnDeviceAiPreview() {
  const asked = new URLSearchParams(window.location.search).get('state');
  const state: PreviewState = (PREVIEW_STATES as readonly string[]).includes(asked ?? '') ? (asked as PreviewState) : 'none';
  return (
    <main className="window-root main-window ai-settings-preview" style={{ height: 'auto', minHeight: '100vh', padding: 24, overflow: 'visible' }}>
      <h1>On-device AI</h1>
      <OnDeviceAiPanel services={previewServices(state)} />
    </main>
  );
}
