// The shared keyword-search cases (testdata/search-cases.json) over the real back end: the library
// written through the storage layer, then every case answered by both keyword routes, the storage layer's
// full-text search (what the repository and the strip run) and the back end's `library_search` (what the
// main window's native list runs), in the order the cases give. The back end's GoogleTest runs the same
// cases (apps/desktop/native/tests/native_library/search_cases_test.cpp). Runs only inside the desktop
// shell; elsewhere it is skipped.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeDatabaseBridge } from '../../src/database/bridge.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import type { SqlStorage } from '../../src/storage/sql-storage.ts';
import type { ClipMeta, ClipRecord } from '../../src/records/types.ts';
import { clipRecord } from '../storage/fixtures.ts';
import { emptyingStatements } from '../storage/empty-library.ts';
import { shellSearchStorage } from '../storage/shell-storage.ts';
import shared from '../../../../testdata/search-cases.json';

interface CorpusClip {
  readonly id: string;
  readonly type?: string;
  readonly title: string;
  readonly text: string;
  readonly at: string;
  readonly copiedAt?: string;
  readonly pinned?: boolean;
  readonly sensitive?: boolean;
  readonly meta?: Record<string, unknown>;
  readonly ocr?: string;
  readonly labels?: readonly string[];
}

interface SearchCase {
  readonly query: string;
  readonly types?: readonly string[];
  readonly keywordOnly?: boolean;
  readonly expected: readonly string[];
}

const corpus = shared.corpus as readonly CorpusClip[];
const cases = shared.cases as readonly SearchCase[];
const LIMIT = 50;

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('shared keyword-search cases over the real database', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('shared keyword-search cases over the real database', () => {
    const db = makeDatabaseBridge(invoke);
    const empty = () => db.executeBatch(emptyingStatements());
    let storage: SqlStorage;
    let request = 0;

    beforeAll(async () => {
      await empty();
      storage = shellSearchStorage(invoke, { embed: async () => null, modelVersion: () => 'none', now: () => new Date('2026-03-01T00:00:00.000Z') });
      await storage.init();
      await storage.upsertClips(
        corpus.map((clip) =>
          clipRecord({
            id: clip.id,
            type: (clip.type ?? 'text') as ClipRecord['type'],
            text: clip.text,
            title: clip.title,
            preview: clip.sensitive === true ? '' : clip.text.split('\n')[0]!,
            meta: { ...(clip.meta ?? {}), ...(clip.copiedAt !== undefined ? { lastCopiedAt: clip.copiedAt } : {}) } as ClipMeta,
            pinned: clip.pinned === true,
            sensitive: clip.sensitive === true,
            createdAt: clip.at,
            updatedAt: clip.at,
            hash: `sha256:${clip.id}`,
          }),
        ),
      );
      for (const clip of corpus) {
        if (clip.ocr === undefined && clip.labels === undefined) continue;
        await storage.saveClipAiEnrichment({
          clipId: clip.id,
          ...(clip.ocr !== undefined ? { ocrText: clip.ocr } : {}),
          labels: [...(clip.labels ?? [])],
          model: 'test',
          updatedAt: clip.at,
        });
      }
    });

    afterAll(async () => {
      await empty();
    });

    for (const c of cases) {
      const name = `${JSON.stringify(c.query)}${c.types ? ` in ${c.types.join(',')}` : ''}${c.keywordOnly ? ', exact words' : ''}`;
      it(`ranks ${name} alike on both routes`, async () => {
        const options = { limit: LIMIT, ...(c.types ? { types: c.types } : {}), ...(c.keywordOnly ? { keywordOnly: true } : {}) };
        const page = (await storage.searchClips(c.query, options)).map((hit) => hit.id);
        request += 1;
        const native = (await invoke('library_search', {
          query: { requestId: `cases-${request}`, text: c.query, ...options },
        })) as { readonly items: readonly { readonly id: string }[] };
        expect({ page, native: native.items.map((item) => item.id) }).toEqual({ page: c.expected, native: c.expected });
      });
    }
  });
}
