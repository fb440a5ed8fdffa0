// The native library's pages and lists over the real back-end commands, after writing a few clips to
// the database. Runs only inside the desktop shell (on a library that may be emptied); elsewhere it
// is skipped.

import { beforeEach, describe, expect, it } from 'vitest';
import { NativeLibrary } from '../../src/native-library/native-library.ts';
import type { NativeLibraryPort } from '../../src/native-library/port.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { SqlStorage } from '../../src/storage/sql-storage.ts';
import { clipRecord, fakeCodec, KEY } from '../storage/fixtures.ts';
import { emptyLibrary } from '../storage/empty-library.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('native library over the real database', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('native library over the real database', () => {
    const port: NativeLibraryPort = {
      call: async <T>(command: string, args: Readonly<Record<string, unknown>> = {}) => (await invoke(command, args)) as T,
      listenChanges: async () => () => undefined,
      inShell: () => true,
      switchValue: () => null,
      log: () => undefined,
      sleep: async () => undefined,
      now: () => Date.now(),
    };
    const at = (minutes: number) => new Date(Date.parse('2026-04-01T00:00:00.000Z') + minutes * 60_000).toISOString();

    beforeEach(async () => {
      await emptyLibrary(invoke);
      const storage = new SqlStorage({ invoke, codec: fakeCodec, groupKey: () => KEY });
      await storage.upsertClips(
        Array.from({ length: 5 }, (_, index) =>
          clipRecord({ id: `clip-${index}`, text: `note ${index}`, hash: `sha256:${'0'.repeat(63)}${index}`, createdAt: at(index), meta: { lastCopiedAt: at(index) }, pinned: index === 1 }),
        ),
      );
    });

    it('pages the clips newest first through library_page', async () => {
      const library = new NativeLibrary(port);
      const first = await library.page({ limit: 3 });
      expect(first.items.map((item) => item.id)).toEqual(['clip-4', 'clip-3', 'clip-2']);
      expect(first.hasMore).toBe(true);
      const second = await library.page({ limit: 3, cursor: first.nextCursor ?? undefined });
      expect(second.items.map((item) => item.id)).toEqual(['clip-1', 'clip-0']);
      expect(second.hasMore).toBe(false);
      expect((await library.page({ pinned: true })).items.map((item) => item.id)).toEqual(['clip-1']);
    });

    it('starts a list from the start-up bundle with its counters', async () => {
      const list = new NativeLibrary(port).list('tray');
      await list.start();
      expect(list.snapshot.map((item) => item.id)).toEqual(['clip-4', 'clip-3', 'clip-2', 'clip-1', 'clip-0']);
      expect(list.counts).toMatchObject({ total: 5, pinned: 1 });
      expect(list.failed).toBe(false);
    });
  });
}
