// The library grid in Chromium under the app's content security policy, 100,000 clips in a
// 1280 × 800 pane: frame times while reading down half a view a frame, and while scrolling from the
// top to the end and back three views a frame (targets: median
// 16.7 ms, 95th percentile 33 ms) and the most cards mounted at once (at most the rows in view plus
// 12, times the columns). Prints the figures and the load of the machine.
//   npx vite-node bench/grid.ts
import { figureLine, runBenchPage } from './chromium-page.ts';

const { result, violations, load } = await runBenchPage({ entry: 'bench/grid-page.ts', title: 'Vondo grid', timeoutMs: 600_000 });
if (typeof result.error === 'string') throw new Error(result.error);
console.log(`library grid in Chromium, 100,000 clips, ${result.columns} columns; load average ${load}`);
console.log(figureLine(`reading scroll (${result.readingFrames} frames), median`, Number(result.readingMedian), 16.7));
console.log(figureLine('reading scroll, 95th percentile', Number(result.readingP95), 33));
console.log(figureLine(`end to end and back (${result.frames} frames), median`, Number(result.median), 16.7));
console.log(figureLine('end to end and back, 95th percentile', Number(result.p95), 33));
const mounted = Number(result.mounted);
const allowed = Number(result.allowed);
console.log(`${'most cards mounted'.padEnd(36)} ${String(mounted).padStart(7)}     (at most ${allowed}${mounted > allowed ? ', MISSED' : ''})`);
if (violations.length > 0) console.log(`console errors: ${violations.join('; ')}`);
