// Entry of toast.html: the window that shows the HUD.
import { lazy, Suspense } from 'react';
import { renderSurface } from '../shell/render.tsx';

const HudView = lazy(() => import('./HudView.tsx').then((module) => ({ default: module.HudView })));

renderSurface(
  <Suspense fallback={null}>
    <HudView />
  </Suspense>,
  'toast',
);
