// Entry of main.html: the library window, its view loaded on demand behind a loading line.
import { lazy, Suspense } from 'react';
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
