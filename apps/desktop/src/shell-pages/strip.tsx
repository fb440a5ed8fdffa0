// Entry of strip.html: the paste strip, loaded on demand with no loading content. The strip reads the
// library itself and pastes through the bridge, which uses this window's repository for texts,
// pictures and paste records.
import { lazy, Suspense } from 'react';
import { logEvent } from '@vondo/core/log/log';
import { configurePasteServices } from '@vondo/core/platform/paste';
import { installSnippetPaste } from '../snippets/fill-snippet.tsx';
import { renderSurface } from '../shell/render.tsx';
import { clipRepo } from '../library/clip-repo.ts';
import { pasteLibraryOf } from '../strip/paste-library.ts';

const PasteStripWindow = lazy(() =>
  import('./PasteStripWindow.tsx').then((module) => ({ default: module.PasteStripWindow })),
);

installSnippetPaste();
const repo = clipRepo();
configurePasteServices({ library: pasteLibraryOf(repo) });
repo.start().catch((error: unknown) => logEvent('error', 'library.open.failed', {}, error));

renderSurface(
  <Suspense fallback={null}>
    <PasteStripWindow />
  </Suspense>,
  'strip',
);
