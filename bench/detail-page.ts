// The clip detail benchmark's page: opens the panel on a 200,000-character code clip, and types into
// its code editor, each 50 times, then leaves the medians on `window`.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { ClipDetail } from '../apps/desktop/src/detail/ClipDetail.tsx';
import { DetailServicesProvider } from '../apps/desktop/src/detail/services.tsx';
import type { DetailServices } from '../apps/desktop/src/detail/services.tsx';
import type { CardClip } from '../apps/desktop/src/cards/card-text.ts';
import '../apps/desktop/src/shell/styles/index.css';

const RUNS = 50;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const done = async () => undefined;
const settings = { aiTransformsEnabled: false, savedPrompts: [] };

const services: DetailServices = {
  plaintextOf: async () => '',
  imageBytes: async () => null,
  imageFailureReason: async () => null,
  sensitiveAuthUnavailable: async () => null,
  thumbnail: async () => null,
  blobImageUrl: async () => null,
  provenanceSources: () => ({ present: [], missing: 0 }),
  provenanceDerived: () => [],
  listRevisions: async () => [],
  hasLikelySynced: () => false,
  settings: () => settings,
  subscribeSettings: () => () => undefined,
  setClipLanguage: done,
  relinkFile: done,
  setExpiry: done,
  setLocalOnly: done,
  setConcealed: done,
  editClip: done,
  createTransformedClip: async () => '',
  createGeneratedClip: async () => '',
  restoreRevision: done,
  refreshLinkPreview: done,
  removeLinkPreview: done,
  blockPreviewDomain: done,
  updateSetting: done,
  updateSnippetSettings: done,
  createCollection: async () => '',
  setClipCollection: done,
  translationAvailable: async () => false,
  recordAiFeedback: done,
  correctAiData: done,
  rerunAi: done,
  removeAiData: done,
  targetApp: async () => null,
  authenticateSensitive: async () => false,
  inspectFile: async () => ({ exists: false, isFile: false }),
  revealFile: done,
  openFile: done,
  openAddress: done,
  copyText: done,
  runCode: async () => ({ exitCode: 0, stdout: '', stderr: '', timedOut: false }),
  transforms: {
    status: async () => 'unsupported',
    model: async () => null,
    warm: done,
    // eslint-disable-next-line require-yield
    async *transform() {
      return;
    },
    modelBytes: async () => 0,
    startDownload: done,
    cancelDownload: done,
    subscribeDownload: async () => () => undefined,
  },
};

const code = Array.from({ length: 6_000 }, (_, line) => `const value${line} = compute("item-${line}", ${line} * 2); // step ${line}\n`)
  .join('')
  .slice(0, 200_000);
const now = new Date().toISOString();
const clip = (run: number): CardClip =>
  ({ id: `bench-${run}`, kind: 'code', language: 'javascript', source: 'linux', title: 'Big module', preview: code.slice(0, 80), body: code, charCount: code.length, createdAt: now, copiedAt: now, favorite: false, pinned: false, collectionIds: [] }) as CardClip;

function panel(run: number) {
  const noop = () => undefined;
  return createElement(
    DetailServicesProvider,
    { services },
    createElement(ClipDetail, { clip: clip(run), open: true, onExited: noop, onClose: noop, onCopy: noop, onCopyText: noop, onSave: noop, onTogglePin: noop, onAddToStack: noop }),
  );
}


async function main() {
  const host = document.createElement('div');
  document.body.append(host);
  const open: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const root = createRoot(host);
    const started = performance.now();
    flushSync(() => root.render(panel(run)));
    void document.body.offsetHeight;
    open.push(performance.now() - started);
    root.unmount();
    await new Promise((next) => setTimeout(next, 10));
  }

  const root = createRoot(host);
  flushSync(() => root.render(panel(RUNS)));
  const edit = document.querySelector('[aria-label="Edit clip content"]');
  if (!(edit instanceof HTMLElement)) throw new Error(`no code view: ${document.querySelector('.detail-scroll')?.innerHTML.slice(0, 300) ?? document.body.innerHTML.slice(0, 300)}`);
  edit.click();
  await new Promise((next) => setTimeout(next, 50));
  const field = document.querySelector('textarea[aria-label="Clip text"]') as HTMLTextAreaElement;
  const keystroke: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const started = performance.now();
    // A keystroke as the browser makes it: an edit of the field's text (not a whole new value, which
    // lays out all 200,000 characters again), whose input event React renders before the clock stops.
    // Over-typing keeps the clip at 200,000 characters: one more would make it too large to edit.
    field.focus();
    field.setSelectionRange(100 + run, 101 + run);
    flushSync(() => document.execCommand('insertText', false, 'x'));
    void document.body.offsetHeight;
    keystroke.push(performance.now() - started);
    await new Promise((next) => setTimeout(next, 10));
  }
  const overlay = document.querySelector('.detail-code-under')?.textContent ?? '';
  root.unmount();
  (window as unknown as { __bench: unknown }).__bench = { open: median(open), keystroke: median(keystroke), typed: overlay.includes('x'.repeat(RUNS)), debug: `${overlay.length} characters` };
}

main().catch((error: unknown) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(error) };
});
