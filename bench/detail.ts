// The clip detail in Chromium under the app's content security policy, median of 50 runs each: opening
// the panel on a 200,000-character code clip (target 300 ms) and a keystroke in its code editor until
// the highlighted overlay is redrawn (50 ms). Prints the figures and the load of the machine.
//   npx vite-node bench/detail.ts
import { figureLine, runBenchPage } from './chromium-page.ts';

const { result, violations, load } = await runBenchPage({ entry: 'bench/detail-page.ts', title: 'Vondo clip detail', timeoutMs: 300_000 });
if (typeof result.error === 'string') throw new Error(`${result.error}\n${violations.join('\n')}`);
console.log(`clip detail in Chromium, median of 50; load average ${load}`);
console.log(figureLine('open on a 200,000-character code clip', Number(result.open), 300));
console.log(figureLine('keystroke to re-highlighted overlay', Number(result.keystroke), 50));
if (result.typed !== true) console.log(`the overlay did not show the typed text (${String(result.debug)})`);
if (violations.length > 0) console.log(`console errors: ${violations.join('; ')}`);
