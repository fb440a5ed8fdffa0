// Concealing over the real back end (SQLCipher with FTS5 and sqlite-vec), inside the desktop shell on
// a library that may be emptied; skipped elsewhere.

import { describe, it } from 'vitest';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { sqlSubjectFactory } from '../search-index/checks.ts';
import { describeConcealChecks } from './conceal-checks.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('concealing on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describeConcealChecks('SqlStorage on the back end', sqlSubjectFactory(invoke));
}
