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

const CardGallery = lazy(() => import('../cards/CardGallery.tsx').then((module) => ({ default: module.CardGallery })));
const DetailGallery = lazy(() => import('../detail/DetailGallery.tsx').then((module) => ({ default: module.DetailGallery })));

const PasteStackGallery = lazy(() => import('../paste-stack/PasteStackGallery.tsx').then((module) => ({ default: module.PasteStackGallery })));

const OnDeviceAiPreview = lazy(() => import('../settings/OnDeviceAiPreview.tsx').then((module) => ({ default: module.OnDeviceAiPreview })));

const strip = surfaceName() === 'strip';
// `?preview=cards` shows the demo clips as cards, for design work in a plain browser.
const preview = new URLSearchParams(window.location.search).get('preview');
const gallery = preview === 'cards';
// `?preview=ai-settings&state=…` shows the On-device AI panel in one of its fixed states;
// `?preview=detail&clip=code` shows the clip detail on a prepared clip.
const aiSettings = preview === 'ai-settings';
const detail = preview === 'detail';
// `?preview=stack&state=running` shows the paste stack page in one of its fixed states.
const stack = preview === 'stack';
renderGenericPage(
  <Suspense fallback={null}>
    {stack ? <PasteStackGallery /> : aiSettings ? <OnDeviceAiPreview /> : detail ? <DetailGallery /> : gallery ? <CardGallery /> : strip ? <PasteStripWindow /> : <MainWindow />}
  </Suspense>,
  strip ? 'transparent' : 'var(--app-bg)',
);
