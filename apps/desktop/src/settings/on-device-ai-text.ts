// The words and figures of the On-device AI panel: sizes, the tier the hardware suggests, and the
// status card's tone, title and detail for a state of the meaning index.
import type { HardwareProfile } from '@vondo/core/ai/transform-backend';
import { indexFailureInfo, stalenessMessage } from '@vondo/core/library/semantic-index';
import type { SemanticIndexSnapshot } from '@vondo/core/library/semantic-index';
import { vectorIndexBytes } from '@vondo/core/storage/search-rules';

/** A model's size in decimal units; "Not installed" for nothing. */
export function modelSizeText(bytes: number): string {
  if (bytes <= 0) return 'Not installed';
  if (bytes < 1_000_000) return `${Math.round(bytes / 1000)} KB`;
  if (bytes < 1_000_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${(bytes / 1_000_000_000).toFixed(2)} GB`;
}

/** Received bytes of a download: like a model size, but 0 is "0 B". */
export function receivedSizeText(bytes: number): string {
  return bytes === 0 ? '0 B' : modelSizeText(bytes);
}

/** A stored size in units of 1024. */
export function byteSizeText(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} B` : `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

/** When a model was last used: "never", a short time today, else a medium date with a short time. */
export function lastUsedText(ms: number | null | undefined, now = new Date()): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return 'never';
  const when = new Date(ms);
  const today = when.toDateString() === now.toDateString();
  return today
    ? when.toLocaleTimeString(undefined, { timeStyle: 'short' })
    : when.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

export type TransformTier = 'quality' | 'balanced' | 'lite';

/** The transform model size the hardware can carry. */
export function recommendedTransformTier(profile: HardwareProfile | null | undefined): TransformTier {
  if (profile === null || profile === undefined) return 'balanced';
  const gpu = Math.max(0, ...profile.gpus.map((entry) => entry.memoryBytes));
  if ((profile.accelerationAvailable && gpu >= 3_000_000_000) || profile.memoryBytes >= 16_000_000_000) return 'quality';
  return profile.memoryBytes >= 6_000_000_000 ? 'balanced' : 'lite';
}

export interface StatusCard {
  readonly tone: 'neutral' | 'warning' | 'danger' | 'success';
  readonly title: string;
  readonly detail: string;
}

export interface StatusInput {
  readonly index: SemanticIndexSnapshot;
  /** Enrichment and embeddings both on. */
  readonly semanticOn: boolean;
  readonly supportInstalled: boolean;
}

/** The status card for the index state; the first rule that applies decides. */
export function statusCard({ index, semanticOn, supportInstalled }: StatusInput): StatusCard {
  const number = new Intl.NumberFormat();
  const count = `${number.format(index.indexed)} of ${number.format(index.indexable)} clips indexed`;
  const missing = byteSizeText(vectorIndexBytes(Math.max(0, index.indexable - index.indexed)));
  if (index.phase === 'unsupported') {
    return { tone: 'neutral', title: 'Search by meaning is unavailable', detail: 'This build has no vector index. Every search is keyword-only.' };
  }
  if (!semanticOn) {
    return {
      tone: 'neutral',
      title: 'Search by meaning is off',
      detail: 'Turn on Smarter search above to find clips by what they mean. Until then every search matches exact words.',
    };
  }
  if (!supportInstalled) {
    return { tone: 'warning', title: 'Search by meaning is off', detail: 'Needs the embedding model below. Until then, every search is keyword-only.' };
  }
  if (index.mismatch !== undefined && index.mismatch !== null) {
    return { tone: 'warning', title: 'Index needs rebuilding', detail: stalenessMessage(index.mismatch) };
  }
  if (index.failure !== undefined && index.failure !== 'cancelled') {
    const info = indexFailureInfo(index.failure);
    return { tone: 'danger', title: info.title, detail: info.remedy };
  }
  if (index.indexable === 0) return { tone: 'neutral', title: 'Nothing to index yet', detail: 'Clips are indexed as you copy them.' };
  if (index.phase === 'indexing') return { tone: 'neutral', title: 'Indexing…', detail: `${count} · about ${missing} to add` };
  if (index.phase === 'paused') {
    return { tone: 'warning', title: 'Indexing paused', detail: `Paused at ${count}. Resuming picks up where it stopped without re-indexing anything.` };
  }
  if (index.phase === 'complete') {
    return {
      tone: 'success',
      title: 'Search by meaning is on',
      detail: `${count} · ${byteSizeText(index.bytes ?? 0)} on disk. Describe a clip and it will be found, even if you don't quote it.`,
    };
  }
  return {
    tone: 'warning',
    title: 'Index is out of date',
    detail: `${count}. The rest stay keyword-only until indexing finishes. About ${missing} remains.`,
  };
}

export type StatusAction = 'pause' | 'rebuild' | 'resume' | 'retry' | 'index-now';

/** The status card's button, when the models are installed and the index can be built. */
export function statusAction(index: SemanticIndexSnapshot, supportInstalled: boolean): StatusAction | undefined {
  if (!supportInstalled || index.phase === 'unsupported') return undefined;
  if (index.phase === 'indexing') return 'pause';
  if (index.mismatch !== undefined && index.mismatch !== null) return 'rebuild';
  if (index.phase === 'paused') return 'resume';
  if (index.phase === 'error') return indexFailureInfo(index.failure).retryable ? 'retry' : undefined;
  return index.phase === 'stale' ? 'index-now' : undefined;
}

export const STATUS_ACTION_LABELS: Readonly<Record<StatusAction, string>> = {
  pause: 'Pause',
  rebuild: 'Rebuild index',
  resume: 'Resume',
  retry: 'Retry',
  'index-now': 'Index now',
};
