// Entry of index.html, the generic page: the main window, or the paste strip with `window` =
// "strip"; also what a plain browser opens for previews.
import { lazy, Suspense } from 'react';
import '../shell/styles/index.css';
import { surfaceName } from '../shell/page.ts';
import { renderGenericPage } from '../shell/render.tsx';

const MainWindow = lazy(() => import('./MainWindow.tsx').then((module) => ({ default: module.MainWindow })));
const PasteStripWindow = lazy(() =>
  import('./PasteStripWindow.tsx').then((module) => ({ default: module.PasteStripWindow })),
);

const strip = surfaceName() === 'strip';
renderGenericPage(<Suspense fallback={null}>{strip ? <PasteStripWindow /> : <MainWindow />}</Suspense>, strip ? 'transparent' : 'var(--app-bg)');
