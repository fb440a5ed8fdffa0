// The library grid benchmark's page: the library pane over 100,000 clips in a 1280 × 800 frame,
// scrolled half a view a frame for 600 frames, then from the top to the end and back three views a frame.
// Leaves the frame times and the most cards mounted at once on `window`.
import { createRoot } from 'react-dom/client';
import type { ClipItem } from '../packages/core/src/clips/clip-item.ts';
import { DEMO_CLIPS } from '../packages/core/src/library/demo.ts';
import { literalSearchPlan } from '../packages/core/src/search/plan.ts';
import { columnsFor, ROW_PITCH } from '../apps/desktop/src/grid/layout.ts';
import '../apps/desktop/src/shell/styles/index.css';
import { benchGridPane } from './grid-pane.ts';

const CLIPS = 100_000;
const WIDTH = 1280;
const HEIGHT = 800;
/** Each frame scrolls this many views: end to end over 100,000 clips in about 1,600 frames each way. */
const STEP = 3;
/** The reading scroll: half a view a frame, for 600 frames. */
const READING_STEP = 0.5;
const READING_FRAMES = 600;

const now = Date.now();
const clips: ClipItem[] = Array.from({ length: CLIPS }, (_, index) => {
  const demo = DEMO_CLIPS[index % DEMO_CLIPS.length]! as ClipItem;
  const at = new Date(now - index * 60_000).toISOString();
  return { ...demo, id: `${demo.id}_${index}`, createdAt: at, copiedAt: at, pinned: false, collectionIds: [] };
});

const pane = () =>
  benchGridPane({ clips, search: async () => [], query: '', onQueryChange: () => undefined, plan: literalSearchPlan('', { now: new Date() }) });

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const percentile = (values: number[], share: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * share))]!;

async function main() {
  const host = document.createElement('div');
  host.style.cssText = `width:${WIDTH}px;height:${HEIGHT}px;display:flex;flex-direction:column;overflow:hidden`;
  document.body.style.margin = '0';
  document.body.append(host);
  createRoot(host).render(pane());
  for (let wait = 0; wait < 600 && document.querySelector('.library-grid.is-virtual .grid-cell') === null; wait += 1) await frame();
  const results = document.querySelector<HTMLElement>('.library-results');
  if (results === null) throw new Error('the grid did not draw');
  await frame();
  const columns = columnsFor((document.querySelector('.library-grid-frame') as HTMLElement).clientWidth);
  // A view of height h touches at most ceil(h / pitch) + 1 rows (one partly above, one partly below).
  const viewRows = Math.ceil(results.clientHeight / ROW_PITCH) + 1;
  let mostMounted = 0;
  /** Scrolls by `step` px a frame, `direction` 1 down or -1 up, for at most `limit` frames or to the end. */
  const scroll = async (step: number, direction: 1 | -1, limit: number): Promise<number[]> => {
    const times: number[] = [];
    let last = await frame();
    for (let count = 0; count < limit; count += 1) {
      const end = results.scrollHeight - results.clientHeight;
      const before = results.scrollTop;
      results.scrollTop = Math.min(end, Math.max(0, before + direction * step));
      const at = await frame();
      times.push(at - last);
      last = at;
      mostMounted = Math.max(mostMounted, document.querySelectorAll('.grid-cell').length);
      if (results.scrollTop === before) break;
    }
    return times;
  };
  // A reading scroll: half a view a frame, from the top.
  const reading = await scroll(Math.round(results.clientHeight * READING_STEP), 1, READING_FRAMES);
  results.scrollTop = 0;
  await frame();
  // End to end and back: every frame draws rows it has not drawn before.
  const jumps = [...(await scroll(Math.round(results.clientHeight * STEP), 1, Infinity)), ...(await scroll(Math.round(results.clientHeight * STEP), -1, Infinity))];
  (window as unknown as { __bench: unknown }).__bench = {
    readingFrames: reading.length,
    readingMedian: percentile(reading, 0.5),
    readingP95: percentile(reading, 0.95),
    frames: jumps.length,
    median: percentile(jumps, 0.5),
    p95: percentile(jumps, 0.95),
    mounted: mostMounted,
    allowed: (viewRows + 12) * columns,
    columns,
  };
}

main().catch((error: unknown) => {
  (window as unknown as { __bench: unknown }).__bench = { error: String(error) };
});
