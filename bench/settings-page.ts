// The settings benchmark's page: opens the settings screen 20 times on General and on Capture, each
// time until its page is drawn and laid out, then types into the settings search one key at a time,
// each key until the result list is drawn; leaves the medians on `window`.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { Settings } from '../apps/desktop/src/settings/Settings.tsx';
import { ThemeProvider } from '../apps/desktop/src/shell/ShellContext.tsx';
import '../apps/desktop/src/shell/styles/index.css';

const RUNS = 20;
const QUERIES = ['battery', 'launch', 'p2p', 'recovery key', 'theme', 'smart paste', 'backup images'];

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));

function screen(tab: string) {
  return createElement(ThemeProvider, null, createElement(Settings, { initialTab: tab }));
}

async function openings(host: HTMLElement, tab: string, row: string | null): Promise<number[]> {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const root = createRoot(host);
    const started = performance.now();
    flushSync(() => root.render(screen(tab)));
    if (row !== null && host.querySelector(`[data-setting-label="${row}"]`) === null) throw new Error(`${tab}: no row "${row}"`);
    void host.offsetHeight;
    times.push(performance.now() - started);
    await frame();
    root.unmount();
  }
  return times;
}

/** Sets a controlled input's value the way typing does, so React's change handler runs. */
function type(field: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(field, value);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

async function keystrokes(host: HTMLElement): Promise<number[]> {
  const root = createRoot(host);
  flushSync(() => root.render(screen('General')));
  const field = host.querySelector<HTMLInputElement>('input[aria-label="Search settings"]')!;
  const times: number[] = [];
  for (let run = 0; times.length < RUNS * 5; run += 1) {
    const query = QUERIES[run % QUERIES.length]!;
    for (let length = 1; length <= query.length; length += 1) {
      const started = performance.now();
      type(field, query.slice(0, length));
      if (host.querySelector('[role="listbox"]') === null) throw new Error(`no result list for "${query.slice(0, length)}"`);
      void host.offsetHeight;
      times.push(performance.now() - started);
    }
    type(field, '');
    await frame();
  }
  root.unmount();
  return times;
}

async function main() {
  const host = document.createElement('div');
  host.style.cssText = 'width: 1100px; height: 700px; display: flex;';
  document.body.append(host);
  // One opening first, so the lazily loaded pieces are in place before timing.
  await openings(host, 'On-device AI', null);
  const general = await openings(host, 'General', null);
  const capture = await openings(host, 'Capture', 'Link previews');
  const keys = await keystrokes(host);
  (window as unknown as { __bench: unknown }).__bench = { general: median(general), capture: median(capture), keystroke: median(keys), keystrokes: keys.length };
}

main().catch((error: unknown) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(error) };
});
