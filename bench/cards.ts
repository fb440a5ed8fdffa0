// Clip cards in Chromium under the app's content security policy, median of 10 runs each: mounting 200
// mixed cards (target 150 ms), redrawing them on a ticker tick (10 ms) and drawing 100,000 characters
// of highlighted code (250 ms). Prints the figures and the load of the machine.
//   npx vite-node bench/cards.ts
import { figureLine, runBenchPage } from './chromium-page.ts';

const { result, violations, load } = await runBenchPage({ entry: 'bench/cards-page.ts', title: 'Vondo cards', timeoutMs: 120_000 });
if (typeof result.error === 'string') throw new Error(result.error);
console.log(`clip cards in Chromium, median of 10; load average ${load}`);
console.log(figureLine('mount 200 mixed cards', Number(result.mount), 150));
console.log(figureLine('redraw on a ticker tick', Number(result.tick), 10));
console.log(figureLine('HighlightedCode, 100,000 characters', Number(result.highlight), 250));
if (violations.length > 0) console.log(`console errors: ${violations.join('; ')}`);
