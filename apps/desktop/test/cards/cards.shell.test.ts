// Clip cards over the real back end (SQLCipher and the sealed blob files), inside the desktop shell: a
// window's library there seeds no demo clips, and a picture saved through the window's capture draws
// its thumbnail on its card. Skipped elsewhere.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { pageLocalStorage, windowRepository } from '@vondo/core/library/window-repository';
import type { InvokeCommand } from '@vondo/core/transport/shell';
import { emit, listen } from '@vondo/core/transport/shell';
import { ClipCard } from '../../src/cards/ClipCard';
import { CardServicesProvider } from '../../src/cards/services';
import type { CardServices } from '../../src/cards/services';
import { emptyLibrary } from '../../../../packages/core/test/storage/empty-library';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A 96 × 64 PNG drawn by the page: two colour fields, so a thumbnail has something to scale. */
async function drawnPng(): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  canvas.width = 96;
  canvas.height = 64;
  const context = canvas.getContext('2d')!;
  context.fillStyle = '#2f6fed';
  context.fillRect(0, 0, 96, 64);
  context.fillStyle = '#f5b700';
  context.fillRect(48, 0, 48, 64);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  return new Uint8Array(await blob!.arrayBuffer());
}

if (invoke === undefined) {
  describe('clip cards on the back end', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('clip cards on the back end', () => {
    it('seed nothing, and a saved picture draws its thumbnail on its card', async () => {
      await emptyLibrary(invoke);
      const repo = windowRepository({ label: 'main', shell: { invoke, emit, listen }, localStorage: pageLocalStorage() });
      const host = document.createElement('div');
      document.body.append(host);
      const root = createRoot(host);
      try {
        await repo.start();
        // An empty library in the shell stays empty: the demo clips belong to a plain browser.
        expect(repo.lists.getSnapshot()).toHaveLength(0);

        const bytes = await drawnPng();
        await repo.edits.addImageClip({ dataUrl: '', bytes, mime: 'image/png', dimensions: '96 × 64' });
        const clip = repo.lists.getSnapshot().find((item) => item.kind === 'image');
        expect(clip).toBeDefined();

        const services: CardServices = {
          cachedThumbnail: (id, size) => repo.pictures.cachedThumbnail(id, size),
          thumbnail: (id, size) => repo.pictures.thumbnail(id, size),
          subscribeThumbnail: (listener) => repo.lists.subscribeThumbnail(listener),
          blobImageUrl: (ref) => repo.pictures.blobImageUrl(ref),
          appIcon: async () => null,
        };
        root.render(createElement(CardServicesProvider, { services }, createElement(ClipCard, { clip: clip! })));
        let picture: HTMLImageElement | null = null;
        for (let wait = 0; wait < 250 && !(picture !== null && picture.complete && picture.naturalWidth > 0); wait += 1) {
          picture = host.querySelector('[data-art="picture"] img');
          await sleep(20);
        }
        expect(host.querySelector('[data-art="picture-placeholder"]')).toBeNull();
        expect(picture?.naturalWidth).toBeGreaterThan(0);
      } finally {
        root.unmount();
        host.remove();
        repo.close();
      }
    });
  });
}
