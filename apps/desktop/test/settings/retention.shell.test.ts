// The History & storage page's retention change over the real back end (SQLCipher), inside the
// desktop shell: counting the clips a shorter retention would delete, then deleting them when it is
// chosen, with pinned clips kept. Skipped elsewhere.
import { describe, expect, it } from 'vitest';
import { windowRepository } from '@vondo/core/library/window-repository';
import type { InvokeCommand } from '@vondo/core/transport/shell';
import { emit, listen } from '@vondo/core/transport/shell';
import { emptyLibrary } from '../../../../packages/core/test/storage/empty-library';

const DAY_MS = 24 * 60 * 60 * 1000;

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

if (invoke === undefined) {
  describe('retention on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('retention on the back end', () => {
    it('30 days with 12 clips aged 31 days counts 12 and deletes them, keeping the pinned one', async () => {
      await emptyLibrary(invoke);
      const calls = { invoke, emit, listen };
      // A window whose clock runs 31 days behind writes the old clips.
      const then = Date.now() - 31 * DAY_MS;
      const past = windowRepository({ label: 'main', shell: calls, localStorage: null, overrides: { now: () => then } });
      let old: string[];
      try {
        await past.start();
        old = await past.edits.writeTextClips(Array.from({ length: 13 }, (_, n) => ({ text: `old clip ${n}`, title: `old ${n}` })));
        await past.edits.togglePin(old[12]!);
      } finally {
        past.close();
      }

      const repo = windowRepository({ label: 'main', shell: calls, localStorage: null });
      try {
        await repo.start();
        const [fresh] = await repo.edits.writeTextClips([{ text: 'fresh clip', title: 'fresh' }]);
        expect(await repo.trash.clipsOutsideRetention(90)).toBe(0);
        expect(await repo.trash.clipsOutsideRetention(30)).toBe(12);

        await repo.settings.updateSetting('retentionDays', 30);
        const rows = (await invoke('database_select', { sql: 'SELECT id FROM clips', params: [] })) as { id: string }[];
        expect(rows.map((row) => row.id).sort()).toEqual([old[12]!, fresh!].sort());
        expect(await repo.trash.clipsOutsideRetention(30)).toBe(0);
      } finally {
        await repo.settings.updateSetting('retentionDays', 90).catch(() => undefined);
        repo.close();
      }
    });
  });
}
