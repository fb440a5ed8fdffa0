import { describe, expect, it } from 'vitest';
import { DEMO_CLIPS, pngDimensions } from '../../src/library/demo.ts';
import { openBlob } from '../../src/blobs/blob-helpers.ts';
import { Library } from './harness.ts';

describe('demo library', () => {
  it('lists ten invented clips of the kinds a library meets, newest first within one day', () => {
    expect(DEMO_CLIPS.map((clip) => clip.kind)).toEqual(['link', 'address', 'image', 'code', 'secret', 'template', 'color', 'email', 'phone', 'file']);
    const times = DEMO_CLIPS.map((clip) => Date.parse(clip.createdAt));
    expect(Math.max(...times) - Math.min(...times)).toBeLessThanOrEqual(24 * 3_600_000);
    expect(new Set(DEMO_CLIPS.map((clip) => clip.id)).size).toBe(10);
    expect(DEMO_CLIPS.every((clip) => clip.id.startsWith('c_') && clip.collectionIds.length === 0)).toBe(true);
    expect(DEMO_CLIPS.find((clip) => clip.kind === 'address')?.body).toHaveLength(92);
  });

  it('seeds an empty plain-browser library through capture, the newest created at seeding; the shell seeds nothing', async () => {
    const now = Date.parse('2026-06-01T09:30:00.000Z');
    const library = new Library();
    const page = library.window('main', { desktop: false, now: () => now });
    await page.repo.start();
    const items = page.repo.lists.getSnapshot();
    expect(items).toHaveLength(10);
    expect(items[0]?.createdAt).toBe('2026-06-01T09:30:00.000Z');
    const oldest = items.map((item) => Date.parse(item.createdAt)).sort((a, b) => a - b)[0] ?? 0;
    const times = DEMO_CLIPS.map((clip) => Date.parse(clip.createdAt));
    expect(now - oldest).toBe(Math.max(...times) - Math.min(...times));
    // The capture decides every kind; the screenshot and the document arrive as a picture and a file. A
    // copy never makes a template (the user does), so the template's text stays text.
    const captured = DEMO_CLIPS.map((clip) => (clip.kind === 'template' ? 'text' : clip.kind));
    expect(items.map((item) => item.kind).sort()).toEqual(captured.sort());
    const shot = items.find((item) => item.kind === 'image')!;
    // Where the shipped picture cannot be read (no page here), a one-pixel PNG stands in.
    const engine = await page.repo.getEngine();
    const stored = await engine.storage.getClip(shot.id);
    expect(stored?.blob?.mime).toBe('image/png');
    const bytes = await openBlob(engine.blobStore, engine.groups, stored!.blob!);
    expect(pngDimensions(bytes!)).toBe('1 × 1');
    expect(stored?.meta.dimensions).toBe('1 × 1');
    const document = items.find((item) => item.kind === 'file')!;
    expect(document.mime).toBe('application/pdf');
    expect(document.title).toBe('Quarterly review.pdf');
    expect(items.map((item) => item.deviceName)).toContain('Work PC');
    page.repo.close();

    const shell = new Library();
    const window = shell.window('main');
    await window.repo.start();
    expect(window.repo.lists.getSnapshot()).toHaveLength(0);
    window.repo.close();
  });
});
