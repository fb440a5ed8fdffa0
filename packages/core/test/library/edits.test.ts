import { describe, expect, it, vi } from 'vitest';
import { storeBlob } from '../../src/blobs/blob-helpers.ts';
import { sealText } from '../../src/keys/envelope.ts';
import { waitingCapture } from '../../src/library/contracts.ts';
import { FILE_TEXT_EDIT_REFUSED, PICTURE_DUPLICATE_REFUSED, PICTURE_TEXT_EDIT_REFUSED } from '../../src/library/edits.ts';
import type { ClipRepositoryOptions } from '../../src/library/repository.ts';
import { AI_CREDENTIAL_FOUND, SENSITIVE_FOUND } from '../../src/library/retype.ts';
import type { AiTypeSuggestion } from '../../src/library/retype.ts';
import { clipHash } from '../../src/records/hash.ts';
import { openEditWindow } from './edit-fixtures.ts';

describe('editClip', () => {
  it.each([
    { name: 'a title of spaces', changes: { title: '   ' }, writes: false },
    { name: 'the same title', changes: { title: ' Groceries ' }, writes: false },
    { name: 'a blank body', changes: { body: '  \n ' }, writes: false },
    { name: 'the same body, padded', changes: { body: '  milk and eggs\n' }, writes: false },
    { name: 'a new title', changes: { title: 'Shopping' }, writes: true },
    { name: 'a new body', changes: { body: 'bread' }, writes: true },
  ])('$name writes: $writes', async ({ changes, writes }) => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: 'milk and eggs', title: 'Groceries' });
    await w.repo.edits.editClip(id!, changes);
    expect(w.commits).toHaveBeenCalledTimes(writes ? 1 : 0);
    expect(w.sync.calls.push).toHaveBeenCalledTimes(writes ? 1 : 0);
    w.repo.close();
  });

  it('keeps the first title in originalTitle across later changes', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: 'milk', title: 'Groceries' });
    await w.repo.edits.editClip(id!, { title: 'Shopping' });
    await w.repo.edits.editClip(id!, { title: 'Weekend shopping' });
    const clip = await w.stored(id!);
    expect(clip.title).toBe('Weekend shopping');
    expect(clip.meta.originalTitle).toBe('Groceries');
    expect(w.repo.lists.getSnapshot().find((item) => item.id === id)?.title).toBe('Weekend shopping');
    w.repo.close();
  });

  it('stores a new text in the record, dropping blob and html, and deletes conflict backups', async () => {
    const w = await openEditWindow();
    const blob = await storeBlob(w.library.blobStore, w.engine.group, new TextEncoder().encode('old long text'), 'text/plain');
    const [id] = await w.seed({ text: '', title: 'Notes', blob, html: sealText(w.engine.group, '<b>old</b>') });
    await w.repo.edits.editClip(id!, { body: 'old long text' });
    expect(w.commits).not.toHaveBeenCalled();

    const before = await w.stored(id!);
    await w.library.memory.saveClipRevision({
      id: 'rev-1',
      clipId: id!,
      title: 'Notes',
      content: sealText(w.engine.group, 'older'),
      bytes: 5,
      reason: 'conflict',
      createdAt: before.createdAt,
    });
    await w.repo.edits.editClip(id!, { title: 'New notes', body: '  fresh text  ' });
    const clip = await w.stored(id!);
    expect(clip.blob).toBeUndefined();
    expect(clip.html).toBeUndefined();
    expect(w.text(clip)).toBe('fresh text');
    expect(clip).toMatchObject({ title: 'New notes', preview: 'fresh text', hash: clipHash('text', 'fresh text') });
    // Two steps, two fresh stamps.
    expect(clip.fieldsClock.counter).toBe(before.fieldsClock.counter + 2);
    expect(await w.repo.edits.listRevisions(id!)).toEqual([]);
    w.repo.close();
  });

  it.each([
    { name: 'a picture', type: 'image' as const, mime: 'image/png', bytes: [137, 80, 78, 71], refusal: PICTURE_TEXT_EDIT_REFUSED },
    { name: 'a file', type: 'file' as const, mime: 'application/pdf', bytes: [37, 80, 68, 70], refusal: FILE_TEXT_EDIT_REFUSED },
  ])('refuses a text edit of $name and keeps its blob; its title can still change', async ({ type, mime, bytes, refusal }) => {
    const w = await openEditWindow();
    const blob = await storeBlob(w.library.blobStore, w.engine.group, new Uint8Array(bytes), mime);
    const [id] = await w.seed({ type, text: type === 'file' ? '/home/me/report.pdf' : '', title: 'Item', preview: 'Item', blob });
    await expect(w.repo.edits.editClip(id!, { title: 'Logo', body: 'some words' })).rejects.toThrow(refusal);
    expect(w.commits).not.toHaveBeenCalled();
    await w.repo.edits.editClip(id!, { title: 'Logo' });
    expect(await w.stored(id!)).toMatchObject({ title: 'Logo', blob });
    w.repo.close();
  });

  it('restores a conflict revision as an edit', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: 'Hello {{cursor}}', title: 'Greeting' });
    const local = await w.stored(id!);
    await w.repo.syncHooks.concurrentEdit({ merged: local, local, localText: 'Hi {{cursor}}' });
    const [revision] = await w.repo.edits.listRevisions(id!);
    expect(revision).toMatchObject({ reason: 'conflict', title: 'Greeting', bytes: 13 });
    await w.repo.edits.restoreRevision(id!, revision!.id);
    expect(w.text(await w.stored(id!))).toBe('Hi {{cursor}}');
    w.repo.close();
  });
});

describe('conflict backups', () => {
  it.each([
    { name: 'a text snippet by placeholders', clip: { text: 'Dear {{name}}' }, kept: true },
    { name: 'a code snippet by settings', clip: { type: 'code' as const, text: 'ls', meta: { snippet: {} } }, kept: true },
    { name: 'a plain text', clip: { text: 'plain' }, kept: false },
    { name: 'a concealed snippet', clip: { text: 'Dear {{name}}', sensitive: true }, kept: false },
    { name: 'an ephemeral snippet', clip: { text: 'Dear {{name}}', ephemeral: true }, kept: false },
  ])('$name is kept: $kept', async ({ clip, kept }) => {
    const w = await openEditWindow();
    const [id] = await w.seed(clip);
    const local = await w.stored(id!);
    await w.repo.syncHooks.concurrentEdit({ merged: { ...local, meta: { sourceDevice: 'Laptop' } }, local, localText: clip.text });
    const revisions = await w.repo.edits.listRevisions(id!);
    expect(revisions.length).toBe(kept ? 1 : 0);
    if (kept) expect(revisions[0]!.operation).toBe('from Laptop');
    w.repo.close();
  });
});

describe('setClipType', () => {
  const CODE = 'function add(a, b) {\n  return a + b;\n}';
  const PROSE = 'We should meet next week to talk about the plan.';

  it.each<{ name: string; text: string; suggestion?: AiTypeSuggestion; kind?: string; error?: string; snippet?: boolean; ai?: boolean }>([
    { name: 'credential at 0.78', text: PROSE, suggestion: { suggestedType: 'password', suggestedTypeConfidence: 0.78 }, error: AI_CREDENTIAL_FOUND },
    { name: 'credential at 0.77', text: PROSE, suggestion: { suggestedType: 'password', suggestedTypeConfidence: 0.77 }, kind: 'text', ai: false },
    { name: 'snippet at 0.72', text: PROSE, suggestion: { suggestedType: 'snippet', confidence: 0.72 }, kind: 'text', snippet: true, ai: true },
    { name: 'snippet at 0.71', text: PROSE, suggestion: { suggestedType: 'snippet', confidence: 0.71 }, kind: 'text', ai: false },
    { name: 'tracking at 0.78', text: PROSE, suggestion: { suggestedType: 'tracking', suggestedTypeConfidence: 0.78 }, kind: 'tracking', ai: true },
    { name: 'colour at 0.77', text: PROSE, suggestion: { suggestedType: 'color', suggestedTypeConfidence: 0.77 }, kind: 'text', ai: false },
    { name: 'code for prose', text: PROSE, suggestion: { suggestedType: 'code', suggestedTypeConfidence: 0.9 }, kind: 'text', ai: false },
    { name: 'text for code', text: CODE, suggestion: { suggestedType: 'text', suggestedTypeConfidence: 0.9 }, kind: 'text', ai: true },
    { name: 'address for prose', text: PROSE, suggestion: { suggestedType: 'address', suggestedTypeConfidence: 0.95 }, kind: 'text', ai: false },
    { name: 'no confidence', text: PROSE, suggestion: { suggestedType: 'tracking' }, kind: 'text', ai: false },
  ])('"auto" with the AI suggesting $name', async ({ text, suggestion, kind, error, snippet, ai }) => {
    const classifyText = vi.fn(async () => suggestion);
    const w = await openEditWindow(undefined, { classifyText });
    await w.repo.settings.updateSetting('aiClassificationEnabled', true);
    const [id] = await w.seed({ type: 'link', text, meta: { typeOverridden: true, domain: 'example.com' } });
    if (error !== undefined) {
      await expect(w.repo.edits.setClipType(id!, 'auto')).rejects.toThrow(error);
      expect(w.commits).not.toHaveBeenCalled();
    } else {
      await w.repo.edits.setClipType(id!, 'auto');
      const clip = await w.stored(id!);
      expect(clip.type).toBe(kind);
      expect(clip.meta.typeOverridden).toBeUndefined();
      expect(clip.meta.domain).toBeUndefined();
      expect(clip.meta.aiTypeSuggested === true).toBe(ai);
      expect(clip.meta.snippet !== undefined).toBe(snippet === true);
      expect(clip.hash).toBe(clipHash(kind as 'text', text));
    }
    expect(classifyText).toHaveBeenCalledWith(text);
    w.repo.close();
  });

  it('does not ask the AI while AI classification is off, and refuses a secret found by the classifier', async () => {
    const classifyText = vi.fn(async () => ({ suggestedType: 'tracking', confidence: 1 }));
    const w = await openEditWindow(undefined, { classifyText });
    await w.repo.settings.updateSetting('aiClassificationEnabled', false);
    const [plain, secret] = await w.seed({ type: 'code', text: 'just words here' }, { text: 'password = hunter2hunter2' });
    await w.repo.edits.setClipType(plain!, 'auto');
    expect(classifyText).not.toHaveBeenCalled();
    expect((await w.stored(plain!)).type).toBe('text');
    await expect(w.repo.edits.setClipType(secret!, 'auto')).rejects.toThrow(SENSITIVE_FOUND);
    w.repo.close();
  });

  it('writes nothing for the same kind and marks; a chosen new kind is written with feedback', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: '#0d9488', type: 'text', meta: { typeOverridden: true } });
    await w.repo.edits.setClipType(id!, 'text');
    expect(w.commits).not.toHaveBeenCalled();
    await w.repo.edits.setClipType(id!, 'color');
    const clip = await w.stored(id!);
    expect(clip).toMatchObject({ type: 'color', meta: { typeOverridden: true, colorHex: '#0d9488', intentAction: 'search' } });
    expect(clip.hash).toBe(clipHash('color', '#0d9488'));
    expect(await w.library.memory.listAiFeedback()).toEqual([expect.objectContaining({ clipId: id, kind: 'wrong-type' })]);
    w.repo.close();
  });

  it('fails for a clip whose blob is not on this device yet, and does nothing for a concealed clip', async () => {
    const w = await openEditWindow();
    const [missing, hidden] = await w.seed(
      { text: '', blob: { id: 'f'.repeat(64), keyId: w.engine.group.id, iv: 'AAAAAAAAAAAAAAAA', bytes: 2_000_000 } },
      { text: 'x', sensitive: true },
    );
    await expect(w.repo.edits.setClipType(missing!, 'code')).rejects.toThrow('This clip is not available on this device yet.');
    await w.repo.edits.setClipType(hidden!, 'code');
    expect(w.commits).not.toHaveBeenCalled();
    w.repo.close();
  });
});

describe('creating clips', () => {
  it('types a colour code as a colour, and keeps the same text marked sensitive as concealed text', async () => {
    const w = await openEditWindow();
    const colour = await w.repo.edits.createManualClip({ content: '#0D9488' });
    expect(await w.stored(colour)).toMatchObject({
      type: 'color',
      title: '#0D9488',
      meta: { colorHex: '#0d9488', intentAction: 'search', sourceDevice: 'workstation' },
      hash: clipHash('color', '#0D9488'),
    });
    const secret = await w.repo.edits.createManualClip({ content: '#0D9488', sensitive: true });
    expect(await w.stored(secret)).toMatchObject({ type: 'text', sensitive: true, title: 'Concealed', preview: '' });
    const code = await w.repo.edits.createManualClip({ content: '   ', type: 'code' });
    expect((await w.stored(code)).title).toBe('New code clip');
    await expect(w.repo.edits.createManualClip({ content: 'x', type: 'spreadsheet' })).rejects.toThrow(RangeError);
    w.repo.close();
  });

  it('writes no outbox entry for a clip filed in a local-only collection', async () => {
    const w = await openEditWindow();
    const vault = await w.repo.collections.createCollection('Vault');
    await w.repo.collections.setCollectionLocalOnly(vault, true);
    const id = await w.repo.edits.createManualClip({ content: 'private note', collectionIds: [vault, vault, 'gone'] });
    expect(await w.stored(id)).toMatchObject({ collectionIds: [vault], meta: { localOnly: true } });
    expect(w.outboxClipIds()).not.toContain(id);
    w.repo.close();
  });

  it('imports nothing for no entries, and snippets with their settings otherwise', async () => {
    const w = await openEditWindow();
    expect(await w.repo.edits.importSnippets([])).toBe(0);
    expect(w.commits).not.toHaveBeenCalled();
    expect(await w.repo.edits.importSnippets([{ title: 'Sig', content: 'Best, {{name}}', folder: 'Mail', abbreviation: ';sig' }])).toBe(1);
    const exported = await w.repo.edits.snippetsForExport();
    expect(exported).toEqual([{ title: 'Sig', content: 'Best, {{name}}', folder: 'Mail', abbreviation: ';sig' }]);
    w.repo.close();
  });

  it('makes a generated clip that keeps its single source local-only', async () => {
    const w = await openEditWindow();
    const [source] = await w.seed({ text: 'long text', meta: { localOnly: true } });
    const id = await w.repo.edits.createTransformedClip(source!, 'short', 'Summarize');
    const clip = await w.stored(id);
    expect(clip).toMatchObject({ title: 'Summarize · generated', meta: { localOnly: true, generatedFrom: { sourceClipIds: [source], model: 'deterministic' } } });
    expect(clip.meta.sourceDevice).toBeUndefined();
    expect(w.repo.edits.provenanceDerived(source!).map((item) => item.id)).toEqual([id]);
    expect(w.repo.edits.provenanceSources({ generatedFrom: { sourceClipIds: [source!, 'gone'], operation: 'x', model: 'y', generatedAt: '' } }).missing).toBe(1);
    w.repo.close();
  });

  it('keeps a clip generated from several sources local-only when any source is', async () => {
    const w = await openEditWindow();
    const [open, closed] = await w.seed({ text: 'shared text' }, { text: 'private text', meta: { localOnly: true } });
    const mixed = await w.stored(await w.repo.edits.createGeneratedClip('answer', [open!, closed!, 'gone'], 'multi-summarize', 'balanced'));
    expect(mixed).toMatchObject({ title: 'multi-summarize · generated', meta: { localOnly: true, generatedFrom: { sourceClipIds: [open, closed, 'gone'], operation: 'multi-summarize' } } });
    const shared = await w.stored(await w.repo.edits.createGeneratedClip('answer', [open!], 'multi-ask', 'balanced'));
    expect(shared.meta.localOnly).toBeUndefined();
    w.repo.close();
  });
});

describe('adding a picture', () => {
  it('hands it to capture as an explicit save with the back end\'s pixel hash', async () => {
    const capture = vi.fn(async () => 'saved');
    const invoke = (async (command: string) => (command === 'image_pixel_hash_of' ? 'ab'.repeat(32) : null)) as ClipRepositoryOptions['invoke'];
    const w = await openEditWindow(undefined, { capture: { ...waitingCapture, capture }, invoke });
    const bytes = new Uint8Array([1, 2, 3]);
    await w.repo.edits.addImageClip({ dataUrl: 'data:image/png;base64,AQID', bytes, mime: 'image/png', dimensions: '1x1' });
    expect(capture).toHaveBeenCalledWith({
      content: 'data:image/png;base64,AQID',
      blobContent: bytes,
      mime: 'image/png',
      bytes: 3,
      dimensions: '1x1',
      pixelHash: 'ab'.repeat(32),
      sourceApp: 'Vondo',
      explicit: true,
    });
    w.repo.close();
  });
});

describe('duplicates', () => {
  it('continues the copy numbering from the base name among live titles', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed(
      { text: 'body', title: 'Report copy 2', meta: { copyCount: 4, pasteCount: 2, snippet: { abbreviation: ';r', folder: 'F' } } },
      { text: 'x', title: 'Report copy' },
    );
    const copy = await w.repo.edits.duplicateClip(id!);
    const clip = await w.stored(copy!);
    expect(clip).toMatchObject({ type: 'text', title: 'Report copy 3', meta: { snippet: { folder: 'F' } } });
    expect(clip.meta.copyCount).toBeUndefined();
    expect(clip.meta.pasteCount).toBeUndefined();
    expect(w.text(clip)).toBe('body');
    w.repo.close();
  });

  it('does nothing for a concealed clip and refuses a picture', async () => {
    const w = await openEditWindow();
    const [hidden, picture] = await w.seed({ text: 'secret', sensitive: true }, { type: 'image', text: 'data:image/png;base64,AAAA' });
    expect(await w.repo.edits.duplicateClip(hidden!)).toBeUndefined();
    await expect(w.repo.edits.duplicateClip(picture!)).rejects.toThrow(PICTURE_DUPLICATE_REFUSED);
    expect(w.commits).not.toHaveBeenCalled();
    w.repo.close();
  });

  it('copies a collection under a copy name with all its clips, expired ones too', async () => {
    const w = await openEditWindow();
    const work = await w.repo.collections.createCollection('Work');
    await w.repo.collections.createCollection('Work copy');
    const ids = await w.seed({ text: 'a' }, { text: 'b', expiresAt: '2020-01-01T00:00:00.000Z' }, { text: 'c' });
    for (const id of ids.slice(0, 2)) await w.repo.edits.setClipCollection(id, work, true);
    const copy = await w.repo.collections.duplicateCollection(work);
    expect((await w.library.memory.getCollection(copy!))?.name).toBe('Work copy 2');
    for (const id of ids.slice(0, 2)) expect((await w.stored(id)).collectionIds).toContain(copy);
    expect((await w.stored(ids[2]!)).collectionIds).toEqual([]);
    w.repo.close();
  });
});

describe('single edits and collections', () => {
  it('local-only on writes no outbox entry; off writes one; unchanged writes nothing', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: 'note' });
    await w.repo.edits.setLocalOnly(id!, true);
    expect(w.outboxClipIds()).toEqual([]);
    await w.repo.edits.setLocalOnly(id!, true);
    expect(w.commits).toHaveBeenCalledTimes(1);
    await w.repo.edits.setLocalOnly(id!, false);
    expect(w.outboxClipIds()).toEqual([id]);
    w.repo.close();
  });

  it('keeps member clips local-only without outbox entries when a collection turns local-only', async () => {
    const w = await openEditWindow();
    const col = await w.repo.collections.createCollection('  Private  ');
    expect((await w.library.memory.getCollection(col))?.name).toBe('Private');
    const [id] = await w.seed({ text: 'a' });
    await w.repo.edits.setClipCollection(id!, col, true);
    const queued = w.outboxClipIds().length;
    await w.repo.collections.setCollectionLocalOnly(col, true);
    expect((await w.stored(id!)).meta.localOnly).toBe(true);
    expect(w.outboxClipIds()).toHaveLength(queued);
    await w.repo.collections.setCollectionLocalOnly(col, false);
    expect((await w.stored(id!)).meta.localOnly).toBe(true);
    await expect(w.repo.collections.createCollection('  ')).rejects.toThrow('A collection needs a name.');
    w.repo.close();
  });

  it('deleting a collection releases its clips and keeps a tombstone', async () => {
    const w = await openEditWindow();
    const col = await w.repo.collections.createCollection('Temp');
    const [id] = await w.seed({ text: 'a' });
    await w.repo.edits.moveToCollection(id!, col);
    expect(w.repo.lists.getCollections().find((entry) => entry.id === col)?.count).toBe(1);
    await w.repo.collections.deleteCollection(col);
    const clip = await w.stored(id!);
    expect(clip.collectionIds).toEqual([]);
    expect(clip.members[col]?.present).toBe(false);
    expect((await w.library.memory.getCollection(col))?.deletedAt).toBeDefined();
    expect(w.repo.lists.getCollections().map((entry) => entry.id)).not.toContain(col);
    w.repo.close();
  });

  it('counts pastes, sets and clears expiry and language', async () => {
    const w = await openEditWindow();
    const [id] = await w.seed({ text: 'a' });
    await w.repo.edits.recordPaste(id!);
    await w.repo.edits.recordPaste(id!);
    await w.repo.edits.setClipLanguage(id!, 'rust');
    expect((await w.stored(id!)).meta).toMatchObject({ pasteCount: 2, language: 'rust', languageOverridden: true });
    await w.repo.edits.setClipLanguage(id!, null);
    expect((await w.stored(id!)).meta.languageOverridden).toBeUndefined();
    w.commits.mockClear();
    await w.repo.edits.setExpiry(id!, null);
    expect(w.commits).not.toHaveBeenCalled();
    await w.repo.edits.togglePin(id!);
    expect(w.repo.lists.getSnapshot().find((item) => item.id === id)?.pinned).toBe(true);
    w.repo.close();
  });
});
