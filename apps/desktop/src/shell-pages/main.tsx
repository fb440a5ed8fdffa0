// Entry of main.html: the library window, its view loaded on demand behind a loading line.
import { lazy, Suspense } from 'react';
import { LoadingLine, renderSurface } from '../shell/render.tsx';

const MainWindow = lazy(() => import('./MainWindow.tsx').then((module) => ({ default: module.MainWindow })));

renderSurface(
  <Suspense fallback={<LoadingLine text="Opening your library…" />}>
    <MainWindow />
  </Suspense>,
  'main',
);
