import { describe, expect, it } from 'vitest';
import { fileUrl } from '../../src/cards/drag';
import {
  cleanRelinkPath,
  codeRunText,
  formatSize,
  missingSourcesText,
  modelErrorMessage,
  savedPromptName,
  tooLargeNote,
  wheelZoom,
  withSavedPrompt,
  zoomIn,
  zoomOut,
} from '../../src/detail/detail-text';

describe('picture viewer zoom', () => {
  it('ten steps in from 1 end at 8 (nine give about 7.45); out stops at 0.1', () => {
    const steps = (from: number, count: number, step: (z: number) => number) => Array.from({ length: count }).reduce<number>((z) => step(z), from);
    expect(steps(1, 9, zoomIn)).toBeCloseTo(7.45, 2);
    expect(steps(1, 10, zoomIn)).toBe(8);
    expect(steps(1, 14, zoomIn)).toBe(8);
    expect(steps(1, 20, zoomOut)).toBe(0.1);
  });

  it('a wheel step keeps the picture point under the pointer where it was', () => {
    // A picture point p (relative to the centre) is shown at offset + p × zoom.
    let view = { zoom: 1.5, offset: { x: 30, y: -12 } };
    const pointer = { x: 180, y: -95 };
    const pictureUnder = (v: typeof view) => ({ x: (pointer.x - v.offset.x) / v.zoom, y: (pointer.y - v.offset.y) / v.zoom });
    const before = pictureUnder(view);
    for (const delta of [-100, -100, 100, -100]) {
      view = wheelZoom(view, pointer, delta);
      expect(pictureUnder(view).x).toBeCloseTo(before.x, 9);
      expect(pictureUnder(view).y).toBeCloseTo(before.y, 9);
    }
    expect(view.zoom).toBeCloseTo(1.5 * 1.12 * 1.12, 9);
  });
});

describe('relink path cleaning', () => {
  it.each([
    ['  /home/me/a.pdf  ', '/home/me/a.pdf'],
    ['"file:///home/me/My%20Report.pdf"', '/home/me/My Report.pdf'],
    ['FILE://localhost/home/me/x%23y.txt', '/home/me/x#y.txt'],
    // Not valid percent-encoding: used as typed.
    ['file:///home/me/100%.txt', '/home/me/100%.txt'],
    ['file:///C:/Users/me/a.txt', 'C:/Users/me/a.txt'],
    ['"/home/me/"quoted".txt"', '/home/me/"quoted".txt'],
  ])('%s → %s', (raw, path) => {
    expect(cleanRelinkPath(raw)).toBe(path);
  });

  it.each(['/home/me/notes #1 100% done.txt', '/tmp/a b/c%20d#e?.md', '/home/me/naïve ☃.txt'])('a card drag URI of %s cleans back to the path', (path) => {
    expect(cleanRelinkPath(fileUrl(path))).toBe(path);
  });
});

describe('wording', () => {
  it('counts and sizes read as the panel shows them', () => {
    expect(tooLargeNote(200_001)).toBe('Showing the first 20,000 of 200,001 characters. This clip is too large to edit here. Copy and Paste still use all of it.');
    expect([undefined, 1023, 1024, 1_048_575, 1_048_576].map(formatSize)).toEqual(['Unknown', '1023 B', '1.0 KB', '1024.0 KB', '1.0 MB']);
    expect([1, 2].map(missingSourcesText)).toEqual(['1 source clip is no longer available on this device.', '2 source clips are no longer available on this device.']);
    expect(codeRunText({ exitCode: null, stdout: 'partial', stderr: '', timedOut: true })).toBe('Stopped after 10 seconds\npartial');
    expect(codeRunText({ exitCode: 2, stdout: 'out', stderr: 'err', timedOut: false })).toBe('Exit 2\nout\nerr');
  });

  it('a 50-character prompt is named by its first 42 and "…"; saving it again changes nothing', () => {
    const prompt = 'Rewrite this as a short note to my team, please!!';
    const fifty = `${prompt}x`;
    expect([...fifty]).toHaveLength(50);
    const saved = withSavedPrompt([], fifty, 'p1', new Date(0));
    expect(saved).toEqual([{ id: 'p1', name: `${fifty.slice(0, 42)}…`, prompt: fifty, createdAt: '1970-01-01T00:00:00.000Z' }]);
    expect(withSavedPrompt(saved, `  ${fifty} `, 'p2', new Date(0))).toBe(saved);
    expect(savedPromptName('short')).toBe('short');
  });

  it.each([
    [new Error(''), 'Couldn’t finish that. Try again.'],
    [new Error('ENOSPC: no space left on device'), 'There isn’t enough free disk space for this model. Free some space, then try again.'],
    [new Error('HTTP 503 from host'), 'The download server isn’t answering right now (error 503). Try again later.'],
    [new Error('The model ran out of context.'), 'The model ran out of context.'],
    [new Error('failed at /home/me/.cache/model.gguf'), 'Couldn’t finish that. Try again.'],
    [new Error('Could not open https://example.com/x'), 'Couldn’t finish that. Try again.'],
  ])('model failure %s reads %s', (error, text) => {
    expect(modelErrorMessage(error, 'Couldn’t finish that. Try again.')).toBe(text);
  });
});
