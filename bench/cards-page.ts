// The clip-card benchmark's page: mounts 200 mixed cards, redraws them on a ticker tick, and draws
// 100,000 characters of highlighted code, each ten times, then leaves the timings on `window`.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { DEMO_CLIPS } from '../packages/core/src/library/demo.ts';
import { ClipCard } from '../apps/desktop/src/cards/ClipCard.tsx';
import { CardServicesProvider, tickNowForCards } from '../apps/desktop/src/cards/services.ts';
import { quietCardServices } from './card-services.ts';
import { HighlightedCode } from '../apps/desktop/src/ui/HighlightedCode.tsx';
import '../apps/desktop/src/shell/styles/index.css';

const RUNS = 10;
const services = quietCardServices;

const now = Date.now();
const clips = Array.from({ length: 200 }, (_, index) => {
  const demo = DEMO_CLIPS[index % DEMO_CLIPS.length]!;
  const at = new Date(now - index * 7 * 60_000).toISOString();
  return { ...demo, id: `${demo.id}_${index}`, createdAt: at, copiedAt: at, sourceApp: index % 3 === 0 ? 'org.gnome.TextEditor' : 'firefox' };
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function cards() {
  return createElement(
    CardServicesProvider,
    { services },
    createElement('div', { className: 'card-wall' }, ...clips.map((clip) => createElement(ClipCard, { key: clip.id, clip }))),
  );
}

async function main() {
  const host = document.createElement('div');
  document.body.append(host);
  const mount: number[] = [];
  const tick: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const root = createRoot(host);
    let started = performance.now();
    flushSync(() => root.render(cards()));
    void document.body.offsetHeight;
    mount.push(performance.now() - started);
    await new Promise((done) => setTimeout(done, 20));
    started = performance.now();
    flushSync(() => tickNowForCards(now + (run + 1) * 60_000));
    void document.body.offsetHeight;
    tick.push(performance.now() - started);
    root.unmount();
  }
  const code = Array.from({ length: 4_000 }, (_, line) => `const value${line} = compute("item-${line}", ${line} * 2); // step ${line}\n`)
    .join('')
    .slice(0, 100_000);
  const highlight: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const root = createRoot(host);
    const started = performance.now();
    flushSync(() => root.render(createElement(HighlightedCode, { code: `${code}${run}`.slice(0, 100_000), language: 'javascript' })));
    void document.body.offsetHeight;
    highlight.push(performance.now() - started);
    root.unmount();
  }
  (window as unknown as { __bench: unknown }).__bench = { mount: median(mount), tick: median(tick), highlight: median(highlight) };
}

main().catch((error: unknown) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(error) };
});
