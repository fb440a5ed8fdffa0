// Two windows over one library, kept current by change events and, when events do not arrive, by the
// database revision. The suite takes the windows from a setup, so it runs over the event-bus double
// here and, unchanged, in two real windows of the shell.

import { v7 as uuidv7 } from 'uuid';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { sealText } from '../../src/keys/envelope.ts';
import type { LibraryChange } from '../../src/library/change-events.ts';
import type { ClipRepository } from '../../src/library/repository.ts';
import { clipHash } from '../../src/records/hash.ts';
import { stampEdit } from '../../src/records/stamping.ts';
import type { ClipRecord } from '../../src/records/types.ts';

export interface WindowUnderTest {
  /** The window's started repository. */
  readonly repo: ClipRepository;
  /** The window gains focus. */
  focus(): void | Promise<void>;
}

export interface TwoWindowSetup {
  /** The window labelled "main", its library started. */
  openMain(): Promise<WindowUnderTest>;
  /** The window labelled "strip", its library started. */
  openStrip(): Promise<WindowUnderTest>;
  /** Whether window events reach the windows (off: windows miss what the others announce). */
  deliverEvents(on: boolean): void;
  /** Sends `vondo://library-change` as another writer would. */
  sendChange(change: Omit<LibraryChange, 'revision'>): Promise<void>;
  close(): Promise<void>;
}

const PERIOD_WAIT_MS = 1000;
const QUIET_MS = 120;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(check: () => boolean, what: string): Promise<void> {
  const started = Date.now();
  while (!check()) {
    if (Date.now() - started > PERIOD_WAIT_MS) throw new Error(`timed out waiting until ${what}`);
    await sleep(5);
  }
}

/** Writes a text clip the way the library's own edits do, without announcing it. */
export async function writeTextClip(repo: ClipRepository, text: string): Promise<string> {
  const engine = await repo.getEngine();
  const now = new Date().toISOString();
  const clip: ClipRecord = {
    id: uuidv7(),
    type: 'text',
    content: sealText(engine.group, text),
    preview: text,
    title: text,
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: now,
    updatedAt: now,
    hash: clipHash('text', text),
    fieldsClock: engine.clock.tick(),
    members: {},
  };
  await engine.storage.commitClipMutations([clip], []);
  return clip.id;
}

/** Pins or unpins a clip as the library's edits do: a stamped write, then the announcement. */
export async function setPinned(repo: ClipRepository, id: string, pinned: boolean): Promise<void> {
  const engine = await repo.getEngine();
  const clip = await engine.storage.getClip(id);
  if (clip === null) throw new Error(`no clip ${id}`);
  await engine.storage.commitClipMutations([stampEdit(clip, { pinned }, engine.clock.tick(), new Date().toISOString())], []);
  await repo.publishClipChanges([id]);
}

const has = (repo: ClipRepository, id: string) => repo.getSnapshot().some((item) => item.id === id);

/** Counts the list notifications of a window. */
function countNotices(repo: ClipRepository): () => number {
  let notices = 0;
  repo.subscribe(() => {
    notices += 1;
  });
  return () => notices;
}

export function twoWindowSuite(name: string, makeSetup: () => TwoWindowSetup | Promise<TwoWindowSetup>): void {
  describe(name, () => {
    let setup: TwoWindowSetup;
    let main: WindowUnderTest;
    let strip: WindowUnderTest;

    beforeEach(async () => {
      setup = await makeSetup();
      main = await setup.openMain();
      strip = await setup.openStrip();
    });

    afterEach(async () => {
      setup.deliverEvents(true);
      await setup.close();
    });

    it('a pin in the main window shows in the strip; the main window does not refresh on its own event', async () => {
      const id = await writeTextClip(main.repo, 'pin me');
      await main.repo.publishClipChanges([id]);
      await eventually(() => has(strip.repo, id), 'the strip lists the new clip');

      const mainNotices = countNotices(main.repo);
      await setPinned(main.repo, id, true);
      expect(mainNotices()).toBe(1);
      await eventually(() => strip.repo.getSnapshot()[0]?.id === id && strip.repo.getSnapshot()[0]?.pinned === true, 'the strip shows the pin first');
      await sleep(QUIET_MS);
      expect(mainNotices()).toBe(1);
    });

    it('a change without ids reloads the whole list', async () => {
      const id = await writeTextClip(main.repo, 'written behind the windows');
      await sleep(QUIET_MS);
      expect(has(strip.repo, id)).toBe(false);
      await setup.sendChange({ origin: 'elsewhere', scope: 'clips', operation: 'upsert', ids: [] });
      await eventually(() => has(strip.repo, id) && has(main.repo, id), 'both windows reload');
    });

    it('a window that missed events catches up when it gains focus, and only when the revision grew', async () => {
      setup.deliverEvents(false);
      const id = await writeTextClip(main.repo, 'missed by the strip');
      await main.repo.publishClipChanges([id]);
      await sleep(QUIET_MS);
      expect(has(strip.repo, id)).toBe(false);

      await strip.focus();
      await eventually(() => has(strip.repo, id), 'the strip catches up on focus');

      const stripNotices = countNotices(strip.repo);
      await strip.focus();
      await sleep(QUIET_MS);
      expect(stripNotices()).toBe(0);
    });
  });
}
