// The two-window suite in two real windows of the desktop shell, over the real back end: this page is
// the main window; the strip's library lives in the host's second window ("peer"), reached over the
// shell's events. Events are held back by a gate in front of each repository's listeners, and focus is
// real window focus that the host moves on request. Skipped outside the shell.

import { describe, it } from 'vitest';
import { waitingDedupe, waitingMaintenance } from '../../src/library/contracts.ts';
import type { ClipRepository } from '../../src/library/repository.ts';
import { WINDOW_EVENTS } from '../../src/platform/events.ts';
import type { InvokeCommand } from '../../src/storage/seams.ts';
import { EventGate, repositoryWindow } from './two-windows-repo.ts';
import { PEER_LABEL, PeerClient, shellRepository, watchPageFocus } from './two-windows-shell.ts';
import type { FocusState } from './two-windows-shell.ts';
import { twoWindowSuite } from './two-windows.ts';
import { emptyLibrary } from '../storage/empty-library.ts';

/** The database counts as settled when its revision stays put this long. */
const SETTLED_MS = 300;
const SETTLE_LIMIT_MS = 10_000;
const FOCUS_LIMIT_MS = 5_000;

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand; emit?: (event: string, payload: unknown) => Promise<unknown> } })
  .__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(check: () => Promise<boolean>, what: string, limitMs: number): Promise<void> {
  const started = Date.now();
  while (!(await check())) {
    if (Date.now() - started > limitMs) throw new Error(`timed out waiting until ${what}`);
    await sleep(20);
  }
}

if (invoke === undefined) {
  describe('two real windows of the shell', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  const revision = async () => Number(await invoke('database_revision', {}));

  /** Waits until nothing writes to the database any more (a window's start-up writes are done). */
  const settle = async () => {
    const started = Date.now();
    let last = await revision();
    let since = Date.now();
    while (Date.now() - since < SETTLED_MS) {
      if (Date.now() - started > SETTLE_LIMIT_MS) throw new Error('the database did not settle');
      await sleep(50);
      const now = await revision();
      if (now !== last) {
        last = now;
        since = Date.now();
      }
    }
  };

  const testPageFocus = watchPageFocus();
  const peer = new PeerClient();
  let main: ClipRepository | undefined;

  const focusState = (label: string): Promise<FocusState> =>
    label === PEER_LABEL ? peer.call<FocusState>('focusState') : Promise.resolve(testPageFocus());

  /** Moves real window focus away to `other` (unless it is there already), then to `label`. */
  const gainFocus = async (label: string, other: string) => {
    if (!(await focusState(other)).focused) {
      await invoke('page_test_focus_window', { label: other });
      await waitFor(async () => (await focusState(other)).focused, `the ${other} window has focus`, FOCUS_LIMIT_MS);
    }
    const before = (await focusState(label)).gained;
    await invoke('page_test_focus_window', { label });
    await waitFor(async () => (await focusState(label)).gained > before, `the ${label} window gains focus`, FOCUS_LIMIT_MS);
  };

  twoWindowSuite('two real windows of the shell', async () => {
    main?.close();
    main = undefined;
    await emptyLibrary(invoke);
    await peer.connect();
    const mainGate = new EventGate();
    return {
      openMain: async () => {
        // The capture owner's launch work (repairs, duplicate pass) writes at moments of its own, which
        // would raise the revision under the checks; it is left out here.
        main = shellRepository('main', mainGate, { maintenance: waitingMaintenance, dedupe: waitingDedupe });
        await main.start();
        await settle();
        return repositoryWindow(main, () => gainFocus('main', PEER_LABEL));
      },
      openStrip: async () => {
        await peer.call('open', ['strip']);
        await settle();
        return peer.window(() => gainFocus(PEER_LABEL, 'main'));
      },
      deliverEvents: async (on) => {
        mainGate.open = on;
        await peer.call('deliverEvents', [on]);
      },
      sendChange: async (change) => {
        await shell!.emit!(WINDOW_EVENTS.libraryChange, { ...change, revision: await revision() });
      },
      close: async () => {
        main?.close();
        main = undefined;
        try {
          await peer.call('close');
        } finally {
          peer.disconnect();
        }
      },
    };
  });
}
