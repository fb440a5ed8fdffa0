// A benchmark clip as a clip record of the memory library.
import type { ClipRecord } from '../packages/core/src/records/types.ts';
import type { GroupKey } from '../packages/core/src/storage/seams.ts';
import type { BenchClip } from './search-library.ts';
import { plainCodec } from './search-library.ts';

export function clipRecord(clip: BenchClip, key: GroupKey): ClipRecord {
  return {
    id: clip.id,
    type: 'text',
    content: plainCodec.sealText(key, clip.text),
    preview: clip.text,
    title: clip.title,
    meta: { sourceApp: clip.app },
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: clip.createdAt,
    updatedAt: clip.createdAt,
    hash: `sha256:${clip.id}`,
    fieldsClock: { counter: 1, deviceId: 'bench' },
    members: {},
  };
}
