// The shared renderer: prepares the document of a window's page and mounts its view inside the
// shell context and an error boundary, with the window's toast host.
import { StrictMode, useEffect } from 'react';
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { ErrorBoundary } from './ErrorBoundary.tsx';
import {
  applyLocale,
  currentPlatform,
  markPerformance,
  measurePerformance,
  observeLongTasks,
  surfaceBackground,
} from './page.ts';
import { startPresenceTracking } from './presence.ts';
import { ThemeProvider } from './ShellContext.tsx';
import { GlobalToastHost } from './toast.tsx';

function rootElement(): HTMLElement {
  const root = document.getElementById('root');
  if (root === null) throw new Error('This page has no root element.');
  return root;
}

/** Whether the webview's own context menu may open for this event. */
export function allowsContextMenu(target: EventTarget | null, selection: string): boolean {
  if (selection.trim() !== '') return true;
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable]:not([contenteditable="false"])') !== null;
}

function blockContextMenu(): void {
  document.addEventListener('contextmenu', (event) => {
    if (!allowsContextMenu(event.target, window.getSelection()?.toString() ?? '')) event.preventDefault();
  });
}

/** Prepares the document as the window `surface` and mounts `view`. */
export function renderSurface(view: ReactNode, surface: string): void {
  applyLocale();
  document.body.style.background = surfaceBackground(surface, currentPlatform());
  document.documentElement.dataset.surface = surface;
  startPresenceTracking();
  blockContextMenu();
  markPerformance('renderer-start');
  markPerformance(`${surface}:renderer-start`);
  observeLongTasks();
  createRoot(rootElement()).render(
    <StrictMode>
      <ThemeProvider>
        <ErrorBoundary>{view}</ErrorBoundary>
        {surface !== 'toast' && <GlobalToastHost />}
      </ThemeProvider>
    </StrictMode>,
  );
  requestAnimationFrame(() => {
    markPerformance(`${surface}:first-paint`);
    if (surface === 'main') measurePerformance('cold-start', 'main:renderer-start', 'main:first-paint');
  });
}

/** The generic page: the main window or, with `window` = "strip", the paste strip, from one address. */
export function renderGenericPage(view: ReactNode, background: string): void {
  applyLocale();
  markPerformance('renderer-start');
  observeLongTasks();
  createRoot(rootElement()).render(
    <StrictMode>
      <ThemeProvider>
        <PageBackground value={background} />
        {view}
        <GlobalToastHost />
      </ThemeProvider>
    </StrictMode>,
  );
  requestAnimationFrame(() => {
    markPerformance('main:first-paint');
    measurePerformance('cold-start', 'renderer-start', 'main:first-paint');
  });
}

function PageBackground({ value }: { value: string }) {
  useEffect(() => {
    document.body.style.background = value;
  }, [value]);
  return null;
}

/** What the main window shows while its view loads. */
export function LoadingLine({ text }: { text: string }) {
  return (
    <div className="loading-line" role="status" aria-live="polite">
      <span className="spinner" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}
