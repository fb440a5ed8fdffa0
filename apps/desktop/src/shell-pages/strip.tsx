// Entry of strip.html: the paste strip, loaded on demand with no loading content.
import { lazy, Suspense } from 'react';
import { renderSurface } from '../shell/render.tsx';

const PasteStripWindow = lazy(() =>
  import('./PasteStripWindow.tsx').then((module) => ({ default: module.PasteStripWindow })),
);

renderSurface(
  <Suspense fallback={null}>
    <PasteStripWindow />
  </Suspense>,
  'strip',
);
