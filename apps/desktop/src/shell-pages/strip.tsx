// Entry of strip.html: the paste strip, loaded on demand with no loading content.
import { lazy, Suspense } from 'react';
import { installSnippetPaste } from '../snippets/fill-snippet.tsx';
import { renderSurface } from '../shell/render.tsx';

const PasteStripWindow = lazy(() =>
  import('./PasteStripWindow.tsx').then((module) => ({ default: module.PasteStripWindow })),
);

installSnippetPaste();

renderSurface(
  <Suspense fallback={null}>
    <PasteStripWindow />
  </Suspense>,
  'strip',
);
