// A started window over a memory library for the edit, bulk, trash and repair suites: the sync
// manager records its pushes, the clock can be moved, and clips can be written straight to storage.
import { vi } from 'vitest';
import { openText } from '../../src/keys/envelope.ts';
import type { ClipRepositoryOptions } from '../../src/library/repository.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import type { OutboxBody } from '../../src/storage/types.ts';
import { sealedTextClip } from '../records/fixtures.ts';
import { recordingSync } from './fakes.ts';
import { Library } from './harness.ts';

export const HOUR_MS = 60 * 60 * 1000;

export interface EditWindowOptions extends Partial<ClipRepositoryOptions> {
  /** Answer of the reveal check. */
  readonly revealAllowed?: boolean;
}

/**
 * A started window ("settings": it loads the whole library and never owns capture) over `library`.
 * `clock.offset` moves the window's time.
 */
export async function openEditWindow(library = new Library(), options: EditWindowOptions = {}) {
  const sync = recordingSync();
  const clock = { offset: 0 };
  const { revealAllowed, ...rest } = options;
  const label = rest.label ?? 'settings';
  const backEnd = library.invokeFor(label);
  const handle = library.window(label, {
    members: { sync: sync.services },
    now: () => Date.now() + clock.offset,
    invoke: (async (command: string, args?: unknown) => {
      if (command !== 'authenticate_sensitive') return backEnd(command, args);
      library.commands.push({ command, args, window: label });
      return revealAllowed === true;
    }) as ClipRepositoryOptions['invoke'],
    ...rest,
  });
  await handle.repo.start();
  const engine = await handle.repo.getEngine();
  const commits = vi.spyOn(library.memory, 'commitClipMutations');

  /** Writes clips straight to storage (no outbox, no announcement) and reloads the list. */
  const seed = async (...clips: Partial<ClipRecord & { text: string }>[]): Promise<string[]> => {
    const records = clips.map(({ text = 'some text', ...fields }) =>
      sealedTextClip(engine, text, fields, new Date(Date.now() + clock.offset).toISOString()),
    );
    await library.memory.commitClipMutations(records, []);
    await handle.repo.lists.refresh();
    commits.mockClear();
    return records.map((record) => record.id);
  };

  const stored = async (id: string): Promise<ClipRecord> => {
    const clip = await library.memory.getClip(id);
    if (clip === null) throw new Error(`no clip ${id}`);
    return clip;
  };

  /** Outbox bodies written so far, of kind "clip". */
  const outboxClipIds = (): string[] =>
    library.memory
      .pendingChanges()
      .map((change) => change.body as OutboxBody & { clip?: ClipRecord })
      .flatMap((body) => (body.kind === 'clip' && body.clip !== undefined ? [body.clip.id] : []));

  /** A stored clip's text under the current key. */
  const text = (clip: ClipRecord): string => openText(engine.group, clip.content);

  return { library, ...handle, sync, clock, engine, commits, seed, stored, outboxClipIds, text };
}
