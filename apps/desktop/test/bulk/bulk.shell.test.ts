// The bulk bar over the real back end (SQLCipher), inside the desktop shell: pinning 450 selected clips
// is one storage batch and one entry of the undo list, and its undo is one batch more. Skipped elsewhere.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { pageLocalStorage, windowRepository } from '@vondo/core/library/window-repository';
import type { InvokeCommand } from '@vondo/core/transport/shell';
import { emit, listen } from '@vondo/core/transport/shell';
import { BulkBar } from '../../src/bulk/BulkBar';
import type { GridSelection } from '../../src/bulk/bulk-model';
import { useLibraryBulk } from '../../src/bulk/useLibraryBulk';
import type { BulkOutcome } from '../../src/bulk/useLibraryBulk';
import { undoable } from '../../src/main-window/clip-actions';
import { addUndoEntry } from '../../src/main-window/notices';
import type { UndoEntry } from '../../src/main-window/notices';
import { emptyLibrary } from '../../../../packages/core/test/storage/empty-library';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until<T>(read: () => T | undefined, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

if (invoke === undefined) {
  describe('bulk actions on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('bulk actions on the back end', () => {
    it('pin 450 selected clips in one batch with one undo entry, and undo them in one more', async () => {
      await emptyLibrary(invoke);
      const commands: string[] = [];
      const counting: InvokeCommand = (command, args, options) => {
        commands.push(command);
        return invoke(command, args, options);
      };
      const repo = windowRepository({ label: 'main', shell: { invoke: counting, emit, listen }, localStorage: pageLocalStorage() });
      const host = document.createElement('div');
      document.body.append(host);
      const root = createRoot(host);
      try {
        await repo.start();
        const ids = await repo.edits.writeTextClips(Array.from({ length: 450 }, (_, index) => ({ text: `bulk clip ${index}`, title: `Bulk ${index}` })));
        expect(ids).toHaveLength(450);

        let undoList: readonly UndoEntry[] = [];
        let cleared = 0;
        const selection: GridSelection = { ids, clear: () => (cleared += 1) };
        const operations = {
          addManyToStack: (many: readonly string[]) => repo.stack.addMany(many),
          bulkSetPinned: (many: readonly string[], pinned: boolean) => repo.bulk.bulkSetPinned(many, pinned),
          bulkSetExpiry: (many: readonly string[], at: string | undefined) => repo.bulk.bulkSetExpiry(many, at),
          bulkSetSensitive: (many: readonly string[], sensitive: boolean) => repo.bulk.bulkSetSensitive(many, sensitive),
          bulkSetLocalOnly: (many: readonly string[]) => repo.bulk.bulkSetLocalOnly(many),
        };
        const exports = { plaintextOfMany: async () => '', copyText: async () => undefined, saveText: () => undefined, show: () => undefined };
        function Harness() {
          const bulk = useLibraryBulk({
            selection,
            clips: ids.map((id) => ({ id, pinned: false, collectionIds: [] })),
            collections: [],
            viewTitle: 'All clips',
            operations,
            exports,
            setCollection: async () => true,
            remove: async () => true,
            addResult: (result: BulkOutcome) => {
              undoList = addUndoEntry(undoList, undoable(result), undoList.length + 1);
            },
            show: () => undefined,
            openAsk: () => undefined,
          });
          return createElement(BulkBar, { bulk, listSize: ids.length, moreLoadable: false, otherDevices: 0 });
        }
        root.render(createElement(Harness));
        const pin = await until(() => host.querySelector<HTMLButtonElement>('button[aria-label="Pin"]') ?? undefined, 'the bulk bar');

        const batchesBefore = commands.filter((command) => command === 'database_execute_batch').length;
        pin.click();
        const [entry] = await until(() => (undoList.length > 0 ? undoList : undefined), 'the pin to reach the undo list');
        expect(undoList).toHaveLength(1);
        expect(entry!.label).toBe('Pinned 450 clips');
        expect(cleared).toBe(1);
        expect(commands.filter((command) => command === 'database_execute_batch').length - batchesBefore).toBe(1);
        const pinned = (await invoke('database_select', { sql: 'SELECT COUNT(*) AS n FROM clips WHERE pinned = 1', params: [] })) as { n: number }[];
        expect(pinned[0]!.n).toBe(450);

        const beforeUndo = commands.filter((command) => command === 'database_execute_batch').length;
        await entry!.undo!();
        expect(commands.filter((command) => command === 'database_execute_batch').length - beforeUndo).toBe(1);
        const still = (await invoke('database_select', { sql: 'SELECT COUNT(*) AS n FROM clips WHERE pinned = 1', params: [] })) as { n: number }[];
        expect(still[0]!.n).toBe(0);
      } finally {
        root.unmount();
        host.remove();
        repo.close();
      }
    });
  });
}
