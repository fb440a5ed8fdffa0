import type { ClipRecord } from './types.ts';

/**
 * Whether a clip may leave this device: not when it is ephemeral or marked local-only. A concealed
 * clip does sync; its content stays sealed and every device shows it masked. Only syncable clips get
 * outbox entries, since sync sends every stored version it is handed.
 */
export function isSyncable(clip: Pick<ClipRecord, 'ephemeral' | 'meta'>): boolean {
  return !clip.ephemeral && !clip.meta.localOnly;
}
