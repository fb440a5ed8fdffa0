import { describe, expect, it } from 'vitest';
import { openEditWindow } from './edit-fixtures.ts';
import { Library } from './harness.ts';

describe('clearing auto-promoted snippets at start', () => {
  it('drops empty snippet settings of clips copied from other apps; keeps the rest', async () => {
    const library = new Library();
    library.failing.set('claim_capture_owner', 'not the owner');
    const w = await openEditWindow(library, { label: 'main' });
    const [copied, local, made, withFolder, withPlaceholder, code, blankFolder] = await w.seed(
      { text: 'copied text', meta: { sourceApp: 'Firefox', snippet: {} } },
      { text: 'copied, kept here', meta: { sourceApp: 'Firefox', snippet: {}, localOnly: true } },
      { text: 'made in Vondo', meta: { sourceApp: 'Vondo', snippet: {} } },
      { text: 'filed', meta: { sourceApp: 'Firefox', snippet: { folder: 'Work' } } },
      { text: 'Hi {{company}}', meta: { sourceApp: 'Firefox', snippet: {} } },
      { type: 'code', text: 'x = 1', meta: { sourceApp: 'Code', snippet: {} } },
      { text: 'blank folder', meta: { sourceApp: 'Firefox', snippet: { folder: '  ', aliases: [''] } } },
    );
    await w.repo.runBackgroundWork();

    for (const id of [copied, local, blankFolder]) expect((await w.stored(id!)).meta.snippet).toBeUndefined();
    for (const id of [made, withFolder, withPlaceholder, code]) expect((await w.stored(id!)).meta.snippet).toBeDefined();
    expect((await w.stored(copied!)).meta.sourceApp).toBe('Firefox');
    expect(w.log).toHaveBeenCalledWith('info', 'library.autoSnippets.cleared', { count: 3 });
    const queued = w.outboxClipIds();
    expect(queued).toContain(copied);
    expect(queued).toContain(blankFolder);
    expect(queued).not.toContain(local);
    expect(w.repo.lists.getSnapshot().find((item) => item.id === copied)?.snippet).toBeUndefined();
    w.repo.close();
  });
});

describe('snippets through the library', () => {
  it('export, import and export again give the same snippets', async () => {
    const { exportSnippets, parseSnippetExport } = await import('../../src/snippets/exchange.ts');
    const w = await openEditWindow();
    await w.seed(
      { text: 'Dear {{input:Name}},{{cursor}}', title: 'Letter', meta: { snippet: { folder: 'Mail', abbreviation: '/dear', variables: { team: 'Core' } } } },
      { type: 'code', text: 'ls -la', title: 'List', meta: { snippet: { allowedApps: ['kitty'] } } },
      { text: 'Today is {{date}}', title: 'Today' },
      { text: 'not a snippet', title: 'Plain' },
      { text: 'hidden {{date}}', title: 'Secret', sensitive: true },
    );
    const first = exportSnippets(await w.repo.edits.snippetsForExport(), 0);
    const read = parseSnippetExport(first);
    expect(read.snippets.map((entry) => entry.title).sort()).toEqual(['Letter', 'List', 'Today']);
    expect(await w.repo.edits.importSnippets(read.snippets)).toBe(3);
    const again = parseSnippetExport(exportSnippets(await w.repo.edits.snippetsForExport(), 0)).snippets;
    const key = (entry: { title: string }) => entry.title;
    const sorted = <T extends { title: string }>(list: T[]) => [...list].sort((a, b) => key(a).localeCompare(key(b)));
    // The imported copies are text clips with the same settings; the code clip comes back as text.
    expect(sorted(again)).toEqual(sorted([...read.snippets, ...read.snippets]));
    w.repo.close();
  });
});
