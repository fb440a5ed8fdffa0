import { createRoot } from 'react-dom/client';

/** A page's root until its real surface is built: names the window it stands for. */
export function Placeholder({ surface, heading }: { surface: string; heading: string }) {
  return (
    <main
      data-surface={surface}
      style={{ fontFamily: 'system-ui, sans-serif', padding: 24, minHeight: '100vh', boxSizing: 'border-box', background: '#f6f7fb', color: '#16181d' }}
    >
      <h1>{heading}</h1>
      <p>Your clipboard library opens here.</p>
    </main>
  );
}

export function mountPlaceholder(surface: string, heading: string): void {
  const root = document.getElementById('root');
  if (!root) throw new Error(`The ${surface} page has no root element.`);
  document.documentElement.dataset.surface = surface;
  createRoot(root).render(<Placeholder surface={surface} heading={heading} />);
}
