// The support-model installer over a back end in memory: which files it writes or fetches, what stays
// after a failure, the progress it reports, and the sentences its errors become.
import { describe, expect, it } from 'vitest';
import {
  MODELS_UNPINNED,
  MODEL_ERROR_FALLBACK,
  SUPPORT_MODEL_FILES,
  SUPPORT_MODEL_RELEASE,
  friendlyModelError,
  makeSupportModelInstaller,
} from '../../src/ai/support-models.ts';
import type { InstallProgress } from '../../src/ai/support-models.ts';

interface BackEnd {
  /** Files present in the models directory. */
  readonly files: Map<string, string>;
  /** A download of this path fails with this text. */
  failAt?: { path: string; message: string };
  /** Progress events each download sends. */
  events?: readonly { received: number; total: number; verifying: boolean }[];
}

/** The installer over `backEnd`, for a release list that pins every download unless `pinned` is false. */
function installer(backEnd: BackEnd, pinned = true) {
  const calls: string[] = [];
  const handlers = new Set<(message: { payload: unknown }) => void>();
  const statusOf = () => {
    const release = backEnd.files.get('embeddings/release.json');
    const present = SUPPORT_MODEL_FILES.filter((file) => file.inline === undefined && backEnd.files.has(file.path)).length;
    const required = SUPPORT_MODEL_FILES.filter((file) => file.inline === undefined).length;
    return {
      installed: present === required,
      installedFiles: present,
      requiredFiles: required,
      installedRelease: release === undefined ? null : JSON.parse(release).release,
      downloadable: pinned,
    };
  };
  const invoke = async (command: string, args: unknown = {}) => {
    const { relativePath, contents } = args as { relativePath: string; contents: string };
    if (command === 'ai_model_install_status') return statusOf();
    calls.push(`${command} ${relativePath}`);
    if (command === 'write_ai_model_file') backEnd.files.set(relativePath, contents);
    if (command === 'download_ai_model_file') {
      if (backEnd.failAt?.path === relativePath) throw backEnd.failAt.message;
      // A present file is skipped by the transfer.
      if (backEnd.files.has(relativePath)) return null;
      for (const payload of backEnd.events ?? []) for (const handler of handlers) handler({ payload: { relativePath, ...payload } });
      backEnd.files.set(relativePath, 'bytes');
    }
    return null;
  };
  const listen = async (_event: string, handler: (message: { payload: unknown }) => void) => {
    handlers.add(handler);
    return () => handlers.delete(handler);
  };
  const reports: InstallProgress[] = [];
  const model = makeSupportModelInstaller(() => ({ invoke, listen }));
  return { model, calls, reports, handlers, report: (progress: InstallProgress) => reports.push(progress) };
}

const downloaded = SUPPORT_MODEL_FILES.filter((file) => file.inline === undefined);

describe('supportModelInstaller', () => {
  it('without pinned digests starts no download and says why, and an installed release still counts', async () => {
    const { model, calls, reports, report } = installer({ files: new Map() }, false);
    expect(await model.status()).toMatchObject({ installed: false, downloadable: false });
    await expect(model.ensure(report)).rejects.toThrow(MODELS_UNPINNED);
    expect(calls).toEqual([]);
    expect(reports.map((progress) => progress.phase)).toEqual(['checking']);

    const files = new Map([['embeddings/release.json', JSON.stringify({ release: SUPPORT_MODEL_RELEASE })], ...downloaded.map((file) => [file.path, 'x'] as [string, string])]);
    expect(await installer({ files }, false).model.ensure()).toMatchObject({ installed: true, downloadable: false });
    expect(MODELS_UNPINNED).toBe("This build has no pinned model release yet, so models can't be downloaded.");
  });

  it('installs nothing when the current release is installed', async () => {
    const files = new Map([['embeddings/release.json', JSON.stringify({ release: SUPPORT_MODEL_RELEASE })], ...downloaded.map((file) => [file.path, 'x'] as [string, string])]);
    const { model, calls, reports, report } = installer({ files });
    expect(await model.ensure(report)).toMatchObject({ installed: true, installedRelease: SUPPORT_MODEL_RELEASE });
    expect(calls).toEqual([]);
    expect(reports.map((progress) => progress.phase)).toEqual(['checking', 'ready']);
  });

  it('over an older release rewrites both manifests and skips the present model files', async () => {
    const files = new Map([['embeddings/release.json', JSON.stringify({ release: '2025.01-support-0' })], ...downloaded.map((file) => [file.path, 'old'] as [string, string])]);
    const { model, calls } = installer({ files });
    expect((await model.ensure()).installedRelease).toBe(SUPPORT_MODEL_RELEASE);
    expect(calls.filter((call) => call.startsWith('write_ai_model_file'))).toEqual(['write_ai_model_file embeddings/release.json', 'write_ai_model_file ocr/tesseract/model.json']);
    expect(downloaded.every((file) => files.get(file.path) === 'old')).toBe(true);
  });

  it('keeps rows 1 to 5 when row 6 fails, stops listening and reports no "ready"', async () => {
    const files = new Map<string, string>();
    const sixth = SUPPORT_MODEL_FILES[5]!;
    const { model, reports, handlers, report } = installer({ files, failAt: { path: sixth.path, message: 'The download host returned 503' } });
    await expect(model.ensure(report)).rejects.toBe('The download host returned 503');
    expect([...files.keys()]).toEqual(SUPPORT_MODEL_FILES.slice(0, 5).map((file) => file.path));
    expect(handlers.size).toBe(0);
    expect(reports.some((progress) => progress.phase === 'ready')).toBe(false);
  });

  it('reports a download without a size as half of its row, and a verifying row near its end', async () => {
    const { model, reports, report } = installer({
      files: new Map(),
      events: [
        { received: 10, total: 0, verifying: false },
        { received: 10, total: 10, verifying: true },
      ],
    });
    await model.ensure(report);
    const second = reports.filter((progress) => progress.label === SUPPORT_MODEL_FILES[1]!.label);
    expect(second.map((progress) => [progress.phase, progress.progress])).toEqual([
      ['downloading', 0.125],
      ['downloading', 0.1875],
      ['installing', 0.125 + 0.95 / 8],
    ]);
    const seventh = reports.filter((progress) => progress.label === SUPPORT_MODEL_FILES[6]!.label);
    expect(seventh.at(-1)).toEqual({ phase: 'installing', label: SUPPORT_MODEL_FILES[6]!.label, progress: 0.86875 });
    expect(reports.at(-1)).toEqual({ phase: 'ready', label: 'AI models ready', progress: 1 });
  });

  it('answers fixed values outside the desktop shell and calls nothing', async () => {
    const model = makeSupportModelInstaller(() => ({}));
    const reports: InstallProgress[] = [];
    expect(await model.ensure((progress) => reports.push(progress))).toMatchObject({ installed: true, installedRelease: SUPPORT_MODEL_RELEASE });
    expect(reports).toEqual([{ phase: 'ready', label: 'AI models ready', progress: 1 }]);
    expect(await model.rollbackStatus()).toEqual({ embeddings: false, ocr: false, llm: false });
    expect(await model.backup('embeddings')).toBe(false);
  });
});

describe('friendlyModelError', () => {
  it.each<[string, unknown, string]>([
    ['a server status', 'The download host returned 503 for https://x.example/a', 'The download server isn’t answering right now (error 503). Try again later.'],
    ['a refused save', new Error('Unable to create model directory: Permission denied (os error 13)'), 'Vondo couldn’t save the model on this computer. Check there is free disk space, then try again.'],
    ['a full disk', 'write failed: No space left on device (os error 28)', 'There isn’t enough free disk space for this model. Free some space, then try again.'],
    ['a time-out', 'operation timed out', 'Couldn’t reach the download server. Check your connection and try again.'],
    ['a digest mismatch', 'SHA-256 did not match', 'The downloaded file wasn’t the one Vondo expected, so nothing was installed. Try again.'],
    ['the back end’s own sentence', 'No rollback is available for ocr', 'No rollback is available for ocr'],
    ['a lower-case message', 'weird failure', MODEL_ERROR_FALLBACK],
    ['a long message', `A${'x'.repeat(249)}`, MODEL_ERROR_FALLBACK],
    ['a home path', 'Failed at /home/ann/.local/share/vondo', MODEL_ERROR_FALLBACK],
    ['an empty error', '', MODEL_ERROR_FALLBACK],
    ['something else', { code: 1 }, MODEL_ERROR_FALLBACK],
  ])('%s', (_name, error, sentence) => {
    expect(friendlyModelError(error)).toBe(sentence);
  });
});
