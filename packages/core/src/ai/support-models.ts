// The support models (sentence embedder, tokenizer, text recognition) as one release the front end
// installs file by file; the back end only stores, checks and moves files. The files, addresses and
// digests come from the release list the back end compiles in (manifest/model-release.json), so both
// sides agree on what may be downloaded. Also the sentence a model download or installation error
// gives the user.

import release from '../../../../apps/desktop/native/manifest/model-release.json';
import { invoke as shellInvoke, isDesktopShell, listen as shellListen } from '../transport/shell.ts';
import type { InvokeCommand, ListenEvent } from '../transport/shell.ts';

/** The release tag: an installation is current when its installed release equals it. */
export const SUPPORT_MODEL_RELEASE: string = release.release;

export interface SupportModelFile {
  readonly label: string;
  readonly path: string;
  /** Text written as the file (the manifests). */
  readonly inline?: string;
  readonly url?: string;
  /** Lower-case hexadecimal SHA-256; null while the release list has not pinned it. */
  readonly sha256?: string | null;
  readonly bytes?: number;
}

const LABELS: Readonly<Record<string, string>> = {
  'embeddings/all-MiniLM-L6-v2/model_quantized.onnx': 'Embedding model',
  'embeddings/all-MiniLM-L6-v2/tokenizer.json': 'Tokenizer',
  'embeddings/all-MiniLM-L6-v2/tokenizer_config.json': 'Tokenizer config',
  'embeddings/all-MiniLM-L6-v2/special_tokens_map.json': 'Special tokens',
  'ocr/tesseract/osd.traineddata': 'OCR text detection',
  'ocr/tesseract/eng.traineddata': 'OCR text recognition',
};

const OCR_MANIFEST = {
  id: 'tesseract-ocr/tessdata_fast',
  assetId: 'tesseract-5-lstm-eng',
  kind: 'ocr',
  provider: 'tesseract',
  packaging: 'downloaded',
  runtime: 'tesseract-lstm',
  languages: ['eng'],
  files: { detection: 'osd.traineddata', recognition: 'eng.traineddata' },
};

const [RELEASE_MANIFEST_PATH = 'embeddings/release.json', OCR_MANIFEST_PATH = 'ocr/tesseract/model.json'] = release.manifests;

/** The files of the release in install order: the release manifest first, the OCR manifest last. */
export const SUPPORT_MODEL_FILES: readonly SupportModelFile[] = [
  { label: 'Release manifest', path: RELEASE_MANIFEST_PATH, inline: JSON.stringify({ release: SUPPORT_MODEL_RELEASE, installedAt: new Date().toISOString() }) },
  ...release.files.map((file) => ({
    label: LABELS[file.relativePath] ?? file.relativePath,
    path: file.relativePath,
    url: file.url,
    sha256: file.sha256 as string | null,
    bytes: file.bytes,
  })),
  { label: 'OCR manifest', path: OCR_MANIFEST_PATH, inline: JSON.stringify(OCR_MANIFEST) },
];

/** What the AI screens and the first-run step say, instead of starting a download, while nothing is pinned. */
export const MODELS_UNPINNED = "This build has no pinned model release yet, so models can't be downloaded.";

/** The download size of the release. */
export const SUPPORT_MODEL_BYTES = SUPPORT_MODEL_FILES.reduce((sum, file) => sum + (file.bytes ?? 0), 0);

export const OCR_LANGUAGES = [{ code: 'eng', label: 'English', installed: true, scripts: ['Latin'] }] as const;

export type ModelGroup = 'embeddings' | 'ocr' | 'llm';

export interface SupportModelStatus {
  readonly installed: boolean;
  readonly installedFiles: number;
  readonly requiredFiles: number;
  readonly installedRelease: string | null;
  readonly root?: string;
  /** Whether this build can download the release: the back end's release list pins every digest. */
  readonly downloadable: boolean;
}

export interface InstallProgress {
  readonly phase: 'checking' | 'downloading' | 'installing' | 'ready';
  readonly label: string;
  readonly progress: number;
}

export interface DiskUsage {
  readonly root: string;
  readonly groups: Readonly<Record<ModelGroup, number>>;
}

export interface FileCheck {
  readonly relativePath: string;
  readonly ok: boolean;
  readonly [key: string]: unknown;
}

export interface SupportModelShell {
  /** Absent outside the desktop shell: every member answers its fixed value then. */
  readonly invoke?: InvokeCommand;
  readonly listen?: ListenEvent;
}

const PROGRESS_EVENT = 'ai-model://progress';

function readStatus(reply: unknown): SupportModelStatus {
  const value = (typeof reply === 'object' && reply !== null ? reply : {}) as Record<string, unknown>;
  return {
    downloadable: value.downloadable === true,
    installed: value.installed === true,
    installedFiles: typeof value.installedFiles === 'number' ? value.installedFiles : 0,
    requiredFiles: typeof value.requiredFiles === 'number' ? value.requiredFiles : SUPPORT_MODEL_FILES.length,
    installedRelease: typeof value.installedRelease === 'string' ? value.installedRelease : null,
    ...(typeof value.root === 'string' ? { root: value.root } : {}),
  };
}

/** The installer over a shell; `supportModelInstaller` is the page's own. */
export function makeSupportModelInstaller(shell: () => SupportModelShell) {
  const readyStatus: SupportModelStatus = {
    downloadable: true,
    installed: true,
    installedFiles: SUPPORT_MODEL_FILES.length,
    requiredFiles: SUPPORT_MODEL_FILES.length,
    installedRelease: SUPPORT_MODEL_RELEASE,
  };

  const status = async (): Promise<SupportModelStatus> => {
    const { invoke } = shell();
    return invoke === undefined ? readyStatus : readStatus(await invoke('ai_model_install_status', {}));
  };

  /** Installs the release one file at a time, reporting progress; rows done stay installed when one fails. */
  const ensure = async (report: (progress: InstallProgress) => void = () => undefined): Promise<SupportModelStatus> => {
    const { invoke, listen } = shell();
    if (invoke === undefined) {
      report({ phase: 'ready', label: 'AI models ready', progress: 1 });
      return status();
    }
    report({ phase: 'checking', label: 'Checking local models', progress: 0.03 });
    const before = await status();
    if (before.installed && before.installedRelease === SUPPORT_MODEL_RELEASE) {
      report({ phase: 'ready', label: 'AI models ready', progress: 1 });
      return before;
    }
    // The back end refuses every file without a pinned digest: start nothing that must fail.
    if (!before.downloadable) throw new Error(MODELS_UNPINNED);
    const step = 1 / SUPPORT_MODEL_FILES.length;
    let base = 0;
    let label = '';
    const unlisten = await (listen ?? (async () => () => undefined))(PROGRESS_EVENT, (event) => {
      const payload = (event.payload ?? {}) as { received?: number; total?: number; verifying?: boolean };
      if (payload.verifying === true) {
        report({ phase: 'installing', label, progress: Math.min(0.98, base + step * 0.95) });
        return;
      }
      const total = Number(payload.total ?? 0);
      const fraction = total !== 0 ? Number(payload.received ?? 0) / total : 0.5;
      report({ phase: 'downloading', label, progress: Math.min(0.95, base + step * fraction) });
    });
    try {
      for (const [index, file] of SUPPORT_MODEL_FILES.entries()) {
        base = index * step;
        label = file.label;
        report({ phase: 'downloading', label, progress: base });
        if (file.inline !== undefined) {
          await invoke('write_ai_model_file', { relativePath: file.path, contents: file.inline });
        } else {
          await invoke('download_ai_model_file', { relativePath: file.path, url: file.url ?? '', sha256: file.sha256 ?? '' });
        }
      }
    } finally {
      unlisten();
    }
    const after = await status();
    report({ phase: 'ready', label: 'AI models ready', progress: 1 });
    return after;
  };

  return {
    status,
    ensure,
    diskUsage: async (): Promise<DiskUsage> => {
      const { invoke } = shell();
      if (invoke === undefined) return { root: '', groups: { embeddings: 0, ocr: 0, llm: 0 } };
      return (await invoke('ai_model_disk_usage', {})) as DiskUsage;
    },
    verify: async (): Promise<FileCheck[]> => {
      const { invoke } = shell();
      if (invoke === undefined) return [];
      const files = SUPPORT_MODEL_FILES.filter((file) => typeof file.sha256 === 'string').map((file) => ({ relativePath: file.path, sha256: file.sha256 }));
      return (await invoke('verify_ai_models', { files })) as FileCheck[];
    },
    remove: async (group: ModelGroup): Promise<void> => {
      await shell().invoke?.('delete_ai_model_group', { group });
    },
    rollbackStatus: async (): Promise<Readonly<Record<ModelGroup, boolean>>> => {
      const { invoke } = shell();
      if (invoke === undefined) return { embeddings: false, ocr: false, llm: false };
      return (await invoke('ai_model_rollback_status', {})) as Record<ModelGroup, boolean>;
    },
    backup: async (group: ModelGroup): Promise<boolean> => {
      const { invoke } = shell();
      return invoke === undefined ? false : (await invoke('backup_ai_model_group', { group })) === true;
    },
    rollback: async (group: ModelGroup): Promise<void> => {
      await shell().invoke?.('rollback_ai_model_group', { group });
    },
  };
}

export type SupportModelInstaller = ReturnType<typeof makeSupportModelInstaller>;

/** The page's installer: the shell's commands inside the desktop shell, fixed answers in a plain browser. */
export const supportModelInstaller: SupportModelInstaller = makeSupportModelInstaller(() =>
  isDesktopShell()
    ? { invoke: (command, args, options) => shellInvoke(command, args, options), listen: (event, handler) => shellListen(event, handler) }
    : {},
);

// ---------------------------------------------------------------------------------------------
// Error sentences

export const MODEL_ERROR_FALLBACK = 'That didn’t finish. Try again.';

const SENTENCES: readonly (readonly [RegExp, (match: RegExpMatchArray) => string])[] = [
  [
    /not enough space|no space left|disk full|disk is full|os error (?:28|39|112)\b/iu,
    () => 'There isn’t enough free disk space for this model. Free some space, then try again.',
  ],
  [
    /unable to reach the download host|error sending request|dns|connection refused|connection reset|timed? ?out|offline|network/iu,
    () => 'Couldn’t reach the download server. Check your connection and try again.',
  ],
  [/download was interrupted/iu, () => 'The download was interrupted. Try again to pick up where it stopped.'],
  [/download host returned (\d{3})/iu, (match) => `The download server isn’t answering right now (error ${match[1]}). Try again later.`],
  [/checksum|sha-?256|did not match/iu, () => 'The downloaded file wasn’t the one Vondo expected, so nothing was installed. Try again.'],
  [
    /unable to (?:read|create|write|open|install|flush)|os error|access is denied|permission denied/iu,
    () => 'Vondo couldn’t save the model on this computer. Check there is free disk space, then try again.',
  ],
];

/** The sentence for a model download or installation error; the back end's own sentences pass unchanged. */
export function friendlyModelError(error: unknown, fallback = MODEL_ERROR_FALLBACK): string {
  const message = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  if (message === '') return fallback;
  for (const [test, sentence] of SENTENCES) {
    const match = message.match(test);
    if (match !== null) return sentence(match);
  }
  const plain =
    /^[A-Z]/u.test(message) &&
    message.length <= 200 &&
    !/[a-z][a-z0-9+.-]*:\/\//iu.test(message) &&
    !/[a-z]:\\/iu.test(message) &&
    !message.includes('/Users/') &&
    !message.includes('/home/');
  return plain ? message : fallback;
}
