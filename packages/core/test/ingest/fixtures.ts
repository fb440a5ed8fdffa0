// A memory library with a key, a clock and a blob store, and the context capture writes against.
import { MemoryBlobStore } from '../../src/blobs/store.ts';
import type { CaptureContext } from '../../src/ingest/capture-write.ts';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { LamportClock } from '../../src/records/clock.ts';
import type { SettingsDocument } from '../../src/settings/document.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import { MemoryStorage } from '../../src/storage/memory-storage.ts';

export function captureWorld(settings: Partial<SettingsDocument> = {}, startMs = Date.parse('2026-03-01T10:00:00.000Z')) {
  const time = { ms: startMs };
  const storage = new MemoryStorage({ now: () => new Date(time.ms) });
  const blobStore = new MemoryBlobStore(() => time.ms);
  const group = newGroupKey();
  const clock = new LamportClock('device-aaaaa');
  let current: SettingsDocument = { ...SETTINGS_DEFAULTS, ...settings };
  const context = (): CaptureContext => ({
    group,
    clock,
    settings: current,
    now: () => new Date(time.ms).toISOString(),
    blobStore,
  });
  return {
    time,
    storage,
    blobStore,
    group,
    clock,
    context,
    setSettings: (changes: Partial<SettingsDocument>) => {
      current = { ...current, ...changes };
    },
  };
}

/** A plain-text clipboard payload from a terminal, as the capture thread sends one. */
export const textPayload = (text: string) => ({
  text,
  html: null,
  imageDimensions: null,
  pixelHash: null,
  perceptualHash: null,
  bytesTicket: null,
  files: null,
  mime: 'text/plain',
  sourceApp: 'xterm',
  sourceAppName: null,
  concealed: false,
  transient: false,
});
