// The settings screen in Chromium under the app's content security policy: opening it until its first
// page is drawn, median of 20 (target 200 ms), and a keystroke in the settings search until the result
// list over the whole index is drawn, median of 100 keys (target 5 ms). Prints the figures and the
// load of the machine.
//   npx vite-node bench/settings.ts
import { figureLine, runBenchPage } from './chromium-page.ts';

const { result, violations, load } = await runBenchPage({ entry: 'bench/settings-page.ts', title: 'Vondo settings', timeoutMs: 120_000 });
if (typeof result.error === 'string') throw new Error(result.error);
console.log(`settings screen in Chromium; load average ${load}`);
console.log(figureLine('open Settings → General drawn, median of 20', Number(result.general), 200));
console.log(figureLine('open Settings → Capture drawn, median of 20', Number(result.capture), 200));
console.log(figureLine(`search keystroke → list, median of ${result.keystrokes}`, Number(result.keystroke), 5));
if (violations.length > 0) console.log(`console errors: ${violations.join('; ')}`);
