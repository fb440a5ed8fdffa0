// A support-model download from the page: progress events arrive for the caller's path and the store
// then reports the model installed (inside the shell, against a loopback model host; skipped elsewhere).
import { describe, expect, it } from 'vitest';
import type { ShellEvent, ShellInterface } from '@vondo/core/transport/shell';

const shell = (globalThis as { __VONDO_SHELL__?: ShellInterface }).__VONDO_SHELL__;

interface ModelFile {
  relativePath: string;
  url: string;
  sha256: string;
}
interface Progress {
  relativePath: string;
  received: number;
  total: number;
  verifying: boolean;
}

if (shell === undefined) {
  describe('model download from the page', () => {
    it.skip('needs the desktop shell', () => undefined);
  });
} else {
  describe('model download from the page', () => {
    it('receives progress events and installs the embedding model', async () => {
      const file = (await shell.invoke('page_test_model_file')) as ModelFile;
      const before = (await shell.invoke('ai_model_info')) as { embeddings: boolean };
      expect(before.embeddings).toBe(false);
      const events: Progress[] = [];
      const stop = shell.listen('ai-model://progress', (message: ShellEvent) => {
        events.push(message.payload as Progress);
      });
      try {
        await shell.invoke('download_ai_model_file', { ...file });
      } finally {
        stop();
      }
      expect(events.length).toBeGreaterThan(1);
      expect(events.every((event) => event.relativePath === file.relativePath)).toBe(true);
      expect(events.at(-1)?.verifying).toBe(true);
      const after = (await shell.invoke('ai_model_info')) as { embeddings: boolean };
      expect(after.embeddings).toBe(true);
    });

    it('refuses an address that is not the release entry', async () => {
      const file = (await shell.invoke('page_test_model_file')) as ModelFile;
      await expect(
        shell.invoke('download_ai_model_file', { ...file, url: 'http://127.0.0.1:9/elsewhere' }),
      ).rejects.toBe(
        `The download of ${file.relativePath.replaceAll('\\', '/')} does not match its entry in the release list.`,
      );
    });
  });
}
