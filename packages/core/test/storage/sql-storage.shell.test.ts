// The storage contract against `SqlStorage` over the real database commands. It runs only where
// the desktop shell's command function exists (a page inside the shell, on a library that may be
// emptied); elsewhere it is skipped.

import { describe, it } from 'vitest';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { describeStorageContract } from './contract.ts';
import { fakeCodec, KEY } from './fixtures.ts';
import { emptyLibrary } from './empty-library.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('storage contract: SqlStorage on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describeStorageContract('SqlStorage on the back end', async () => {
    await emptyLibrary(invoke);
    return { storage: new SqlStorage({ invoke, codec: fakeCodec, groupKey: () => KEY }) };
  });
}
