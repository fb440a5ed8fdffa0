// Entry of main.html. The window's library starts as soon as the page loads, shown or not: this window
// owns capture, so a copy made in another program becomes a clip from then on; pasting and the paste
// stack use it. A library that cannot start is logged and the page stays up.
//
// A window on screen loads its view at once. A window hidden at start (the usual start, with the
// session) lets its library start first, so that capture is claimed without the view's code and first
// render in its way, and loads the view once the library has started or the window is shown. The
// entry itself imports only what decides that, so that the library's code is asked for first.
import { logEvent } from '@vondo/core/log/log';
import { isPresented, onPresenceChange, startPresenceTracking } from '../shell/presence.ts';

let viewAsked = false;
let stopWaiting: () => void = () => undefined;
function loadView(): void {
  if (viewAsked) return;
  viewAsked = true;
  stopWaiting();
  import('./main-view.tsx')
    .then(({ renderMainView }) => renderMainView())
    .catch((error: unknown) => logEvent('error', 'main.view.failed', {}, error));
}

startPresenceTracking();
stopWaiting = onPresenceChange((presented) => {
  if (presented) loadView();
});
if (isPresented()) loadView();

Promise.all([import('../library/clip-repo.ts'), import('@vondo/core/platform/paste'), import('../strip/paste-library.ts')])
  .then(([{ clipRepo }, { configurePasteServices }, { pasteLibraryOf }]) => {
    const repo = clipRepo();
    configurePasteServices({ library: pasteLibraryOf(repo) });
    return repo.start();
  })
  .catch((error: unknown) => logEvent('error', 'library.open.failed', {}, error))
  .finally(loadView);

// Agents are served by this window even while it is hidden and its view is not loaded; the host waits
// for the library itself.
import('../agents/host.ts')
  .then(({ startMcpHost }) => startMcpHost())
  .catch((error: unknown) => logEvent('warn', 'mcp.host.start.failed', {}, error));
