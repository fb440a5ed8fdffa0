// The main window's view: the library window, its code loaded on demand behind a loading line. Its
// pastes expand snippets, asking for their fields in a dialog.
import { lazy, Suspense } from 'react';
import { installSnippetPaste } from '../snippets/fill-snippet.tsx';
import { LoadingLine, renderSurface } from '../shell/render.tsx';

const MainWindow = lazy(() => import('./MainWindow.tsx').then((module) => ({ default: module.MainWindow })));

export function renderMainView(): void {
  installSnippetPaste();
  renderSurface(
    <Suspense fallback={<LoadingLine text="Opening your library…" />}>
      <MainWindow />
    </Suspense>,
    'main',
  );
}
