// The local runtimes in the real shell, from the main window: a confirmed code clip runs through the back
// end's code runner, and a transform streams over `llm://event` from the worker process running the tiny
// test model that the host placed as the chosen model. Skipped outside the shell.
import { describe, expect, it } from 'vitest';
import { runCodeClip } from '../../src/actions/open.ts';
import { BACK_END_EVENTS } from '../../src/platform/events.ts';
import { invoke, isDesktopShell, listen } from '../../src/transport/shell.ts';

interface WorkerEvent {
  readonly kind: string;
  readonly id?: string;
  readonly text?: string;
  readonly cancelled?: boolean;
  readonly message?: string;
}

if (!isDesktopShell()) {
  describe('local runtimes in the shell', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('local runtimes in the shell', () => {
    it('runs a confirmed shell clip and answers what it printed', async () => {
      expect(await runCodeClip('echo hi', 'Shell')).toEqual({ exitCode: 0, stdout: 'hi\n', stderr: '', timedOut: false });
    });

    it('streams a transform of the installed model to this page until it is done', async () => {
      expect(await invoke('llm_status')).toBe('ready');
      const id = crypto.randomUUID();
      const seen: WorkerEvent[] = [];
      let settle: () => void = () => undefined;
      const finished = new Promise<void>((resolve) => {
        settle = resolve;
      });
      const stop = await listen<WorkerEvent>(BACK_END_EVENTS.llmEvent, ({ payload }) => {
        if (payload.id !== id) return;
        seen.push(payload);
        if (payload.kind === 'done' || payload.kind === 'error') settle();
      });
      try {
        expect(await invoke('llm_transform', { id, system: 'Be brief.', user: 'Say done.', maxOutputTokens: 2 })).toBeNull();
        let timer: ReturnType<typeof setTimeout> | undefined;
        const timeout = new Promise<void>((_resolve, reject) => {
          timer = setTimeout(() => reject(new Error(`no final event; saw ${JSON.stringify(seen)}`)), 60_000);
        });
        try {
          await Promise.race([finished, timeout]);
        } finally {
          clearTimeout(timer);
        }
      } finally {
        stop();
      }
      expect(seen).toEqual([
        { kind: 'token', id, text: 'done' },
        { kind: 'token', id, text: 'done' },
        { kind: 'done', id, cancelled: false },
      ]);
    });
  });
}
