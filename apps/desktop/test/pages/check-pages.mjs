// Loads every built page in Debian's Chromium, served over http on 127.0.0.1 with the app's release
// Content-Security-Policy (the strip's and the HUD's pages with the narrower one of their windows,
// which reaches no outside service), and checks that each boots with its preview values and no console error,
// page error, failed request or policy violation. Run after `npm run build`:
//   node apps/desktop/test/pages/check-pages.mjs
// Each page's checks live in a file of their own and join the harness's queue as they load, in this
// order; the boot checks run as they load, before any queued check.
import { finish, runQueued } from './page-harness.mjs';

for (const checks of ['boot', 'library', 'main-window', 'ai-settings', 'detail', 'stack', 'settings', 'composer']) await import(`./${checks}-checks.mjs`);
await runQueued();
await finish();
