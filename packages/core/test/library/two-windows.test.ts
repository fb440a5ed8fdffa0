// The two-window suite over the event-bus double and one shared in-memory library.
import { WINDOW_EVENTS } from '../../src/platform/events.ts';
import { Library } from './harness.ts';
import type { WindowHandle } from './harness.ts';
import { repositoryWindow } from './two-windows-repo.ts';
import { twoWindowSuite } from './two-windows.ts';

twoWindowSuite('two windows on one event bus', () => {
  const library = new Library();
  const opened: WindowHandle[] = [];
  const open = async (label: string) => {
    const window = library.window(label);
    opened.push(window);
    await window.repo.start();
    return repositoryWindow(window.repo, () => window.focus());
  };
  return {
    openMain: () => open('main'),
    openStrip: () => open('strip'),
    deliverEvents: async (on) => {
      library.bus.delivering = on;
    },
    sendChange: async (change) => {
      await library.bus.emit(WINDOW_EVENTS.libraryChange, { ...change, revision: library.revision });
    },
    close: async () => {
      for (const window of opened) window.repo.close();
    },
  };
});
