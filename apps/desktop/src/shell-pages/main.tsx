// Entry of main.html: the library window, its view loaded on demand behind a loading line. The
// window's library starts as soon as the page loads, shown or not: this window owns capture, so a copy
// made in another program becomes a clip from then on; pasting and the paste stack use it. A library that cannot start is logged and the
// page stays up.
import { lazy, Suspense } from 'react';
import { logEvent } from '@vondo/core/log/log';
import { installSnippetPaste } from '../snippets/fill-snippet.tsx';
import { LoadingLine, renderSurface } from '../shell/render.tsx';

const MainWindow = lazy(() => import('./MainWindow.tsx').then((module) => ({ default: module.MainWindow })));

installSnippetPaste();

renderSurface(
  <Suspense fallback={<LoadingLine text="Opening your library…" />}>
    <MainWindow />
  </Suspense>,
  'main',
);

Promise.all([import('../library/clip-repo.ts'), import('@vondo/core/platform/paste'), import('../strip/paste-library.ts')])
  .then(([{ clipRepo }, { configurePasteServices }, { pasteLibraryOf }]) => {
    const repo = clipRepo();
    configurePasteServices({ library: pasteLibraryOf(repo) });
    return repo.start();
  })
  .catch((error: unknown) => logEvent('error', 'library.open.failed', {}, error));
