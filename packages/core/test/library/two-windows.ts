// Two windows over one library, kept current by change events and, when events do not arrive, by the
// database revision. The suite drives the windows only through asynchronous calls, so the same cases
// run over the event-bus double and in two real windows of the shell, where the second window is
// another page.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { LibraryChange } from '../../src/clips/change-events.ts';

export { setPinned, writeTextClip } from './two-windows-repo.ts';

/** One clip as a window lists it. */
export interface ListedClip {
  readonly id: string;
  readonly pinned: boolean;
}

/** One window with its started library. */
export interface WindowUnderTest {
  /** The listed clips, in list order. */
  list(): Promise<readonly ListedClip[]>;
  /** Starts counting the window's list notifications again from 0. */
  countNotices(): Promise<void>;
  /** The list notifications since `countNotices`. */
  notices(): Promise<number>;
  /** Writes a text clip as the library's own edits do, without announcing it; answers its id. */
  writeText(text: string): Promise<string>;
  /** Refreshes the clips in this window, then announces them to the others. */
  publish(ids: readonly string[]): Promise<void>;
  /** Pins or unpins a clip: a stamped write, then the announcement. */
  setPinned(id: string, pinned: boolean): Promise<void>;
  /** The window gains focus. */
  focus(): Promise<void>;
}

export interface TwoWindowSetup {
  /** The window labelled "main", its library started. */
  openMain(): Promise<WindowUnderTest>;
  /** The window labelled "strip", its library started. */
  openStrip(): Promise<WindowUnderTest>;
  /** Whether window events reach the windows (off: windows miss what the others announce). */
  deliverEvents(on: boolean): Promise<void>;
  /** Sends `vondo://library-change` as another writer would. */
  sendChange(change: Omit<LibraryChange, 'revision'>): Promise<void>;
  close(): Promise<void>;
}

const PERIOD_WAIT_MS = 1000;
const QUIET_MS = 120;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(check: () => Promise<boolean>, what: string): Promise<void> {
  const started = Date.now();
  while (!(await check())) {
    if (Date.now() - started > PERIOD_WAIT_MS) throw new Error(`timed out waiting until ${what}`);
    await sleep(5);
  }
}

const lists = async (window: WindowUnderTest, id: string) => (await window.list()).some((clip) => clip.id === id);

export function twoWindowSuite(name: string, makeSetup: () => TwoWindowSetup | Promise<TwoWindowSetup>): void {
  describe(name, () => {
    let setup: TwoWindowSetup | undefined;
    let main: WindowUnderTest;
    let strip: WindowUnderTest;

    beforeEach(async () => {
      setup = await makeSetup();
      main = await setup.openMain();
      strip = await setup.openStrip();
    });

    afterEach(async () => {
      if (setup === undefined) return;
      await setup.deliverEvents(true);
      await setup.close();
      setup = undefined;
    });

    it('a pin in the main window shows in the strip; the main window does not refresh on its own event', async () => {
      const id = await main.writeText('pin me');
      await main.publish([id]);
      await eventually(() => lists(strip, id), 'the strip lists the new clip');

      await main.countNotices();
      await main.setPinned(id, true);
      expect(await main.notices()).toBe(1);
      await eventually(async () => {
        const first = (await strip.list())[0];
        return first?.id === id && first.pinned;
      }, 'the strip shows the pin first');
      await sleep(QUIET_MS);
      expect(await main.notices()).toBe(1);
    });

    it('a change without ids reloads the whole list', async () => {
      const id = await main.writeText('written behind the windows');
      await sleep(QUIET_MS);
      expect(await lists(strip, id)).toBe(false);
      await setup!.sendChange({ origin: 'elsewhere', scope: 'clips', operation: 'upsert', ids: [] });
      await eventually(async () => (await lists(strip, id)) && (await lists(main, id)), 'both windows reload');
    });

    it('a window that missed events catches up when it gains focus, and only when the revision grew', async () => {
      await setup!.deliverEvents(false);
      const id = await main.writeText('missed by the strip');
      await main.publish([id]);
      await sleep(QUIET_MS);
      expect(await lists(strip, id)).toBe(false);

      await strip.focus();
      await eventually(() => lists(strip, id), 'the strip catches up on focus');

      await strip.countNotices();
      await strip.focus();
      await sleep(QUIET_MS);
      expect(await strip.notices()).toBe(0);
    });
  });
}
