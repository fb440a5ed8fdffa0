// The paste stack's stored cases on the real back end (SQLCipher), inside the desktop shell on a
// library that may be emptied; skipped elsewhere.

import { describe, it } from 'vitest';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { fakeEmbedder, passThroughScorer, sqlSubjectFactory } from '../search-index/checks.ts';
import { KEY } from '../storage/fixtures.ts';
import { describePasteStackChecks } from './paste-stack-checks.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('paste stack storage on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  const factory = sqlSubjectFactory(invoke);
  describePasteStackChecks('SqlStorage on the back end', async () => {
    const subject = await factory({ embed: fakeEmbedder(), modelVersion: () => 'model-a', scorer: passThroughScorer }, true);
    subject.storage.setActiveGroupKey(KEY);
    await subject.storage.init();
    return subject.storage;
  });
}
