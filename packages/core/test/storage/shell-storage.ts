// The storage the in-shell suites search through: SQL over the real back end with the fixture codec
// and key, full-text bodies, the library's keyword scorer and meaning blend, and no maintenance
// unless asked for.
import { librarySemanticBlender } from '../../src/search/blend.ts';
import { clipSearchKeywords } from '../../src/search/keywords.ts';
import { libraryKeywordScorer } from '../../src/search/scorer.ts';
import { decryptorOver } from '../../src/storage/engine.ts';
import { silentLogger } from '../../src/storage/seams.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import type { TextEmbedder } from '../../src/storage/sql-search-index.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { fakeCodec, KEY } from './fixtures.ts';

export function shellSearchStorage(
  invoke: InvokeCommand,
  options: { embed: TextEmbedder; modelVersion: () => string; now: () => Date; maintenance?: boolean },
): SqlStorage {
  return new SqlStorage({
    invoke,
    codec: fakeCodec,
    groupKey: () => KEY,
    decrypt: decryptorOver(fakeCodec, () => [KEY]),
    fullTextBodies: () => true,
    maintenance: false,
    log: silentLogger,
    searchWords: clipSearchKeywords,
    scorer: libraryKeywordScorer,
    blend: librarySemanticBlender,
    ...options,
  });
}
