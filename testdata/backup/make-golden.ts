// Writes the golden backup archives and golden.json that describes them (run with
// `npx vite-node testdata/backup/make-golden.ts`). The archives are fixed once: sealing takes a fresh
// IV, so running this again gives new files that the tests on both sides accept the same way.

import { writeFileSync } from 'node:fs';
import { locateBlobs } from '../../packages/core/src/backup/archive.ts';
import { archiveBytes, library, pictureFile } from '../../packages/core/test/backup/fixtures.ts';

const current = { id: 'goldenKey01', key: 'AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=' };
const retired = { id: 'retiredKey1', key: 'ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=' };
const out = new URL('./', import.meta.url);

function golden(file: string, group: typeof current, clips: number, pictures: Uint8Array[]) {
  const { manifest } = library(group, clips, pictures);
  const bytes = archiveBytes(group, manifest, pictures);
  writeFileSync(new URL(file, out), bytes);
  const view = new DataView(bytes.buffer);
  const headerLength = view.getUint32(12);
  const manifestLength = Number(view.getBigUint64(16 + headerLength));
  const start = 24 + headerLength + manifestLength;
  return {
    file,
    size: bytes.length,
    keyId: group.id,
    headerLength,
    manifestLength,
    clips: manifest.clips.length,
    collections: manifest.collections.length,
    blobs: locateBlobs(start, manifest.blobs),
  };
}

const description = {
  keys: [current, retired],
  archives: [
    golden('pictures.vondo', current, 2, [pictureFile(1, 40), pictureFile(2, 1000), pictureFile(3, 16)]),
    golden('retired-key.vondo', retired, 1, []),
  ],
};
writeFileSync(new URL('golden.json', out), `${JSON.stringify(description, null, 2)}\n`);
