// A window's library repository built inside the test page, as a window of the app builds it, over the
// real back end: it starts, and a second one built after the first has closed starts too. A start
// that hangs names the back-end calls still waiting. Skipped outside the shell.
import { describe, it } from 'vitest';
import { pageLocalStorage, windowRepository } from '../../src/library/window-repository.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';
import { emit, invoke, listen } from '../../src/transport/shell.ts';

const START_LIMIT_MS = 20_000;

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;

/** Starts a repository of this page; rejects naming the calls still waiting when it takes too long. */
async function startWithin(limitMs: number): Promise<void> {
  const waiting = new Map<number, string>();
  let next = 0;
  const traced: InvokeCommand = async (command, args, options) => {
    const id = (next += 1);
    waiting.set(id, command);
    try {
      return await invoke(command, args, options);
    } finally {
      waiting.delete(id);
    }
  };
  const repo = windowRepository({ label: 'main', shell: { invoke: traced, emit, listen }, localStorage: pageLocalStorage() });
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await Promise.race([
      repo.start(),
      new Promise<never>((_resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`the start did not end within ${limitMs} ms; waiting: ${[...waiting.values()].join(', ') || 'nothing'}`)), limitMs);
      }),
    ]);
  } finally {
    clearTimeout(timer);
    repo.close();
  }
}

if (typeof shell?.invoke !== 'function') {
  describe('a window repository in the test page', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('a window repository in the test page', () => {
    it('starts, and so does a second one after it', async () => {
      await startWithin(START_LIMIT_MS);
      await startWithin(START_LIMIT_MS);
    });
  });
}
