// The desktop shell's updater and process facilities as the front end calls them. A check answers a
// handle for the newer release it found (or null); the handle downloads the package (its progress
// arrives on a page channel), installs it and is released with `close`. The shell verifies the
// package's signature with the key built into the program before anything is installed.
import { channel as openChannel, invoke } from '../transport/shell.ts';

export type UpdateDownloadEvent =
  | { readonly event: 'Started'; readonly data: { readonly contentLength?: number | null } }
  | { readonly event: 'Progress'; readonly data: { readonly chunkLength: number } }
  | { readonly event: 'Finished' };

export interface UpdateHandle {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  download(onEvent: (event: UpdateDownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

interface CheckAnswer {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string | null;
  readonly body?: string | null;
}

function handleOf(answer: CheckAnswer): UpdateHandle {
  const rid = answer.rid;
  const withEvents = async (command: string, onEvent: (event: UpdateDownloadEvent) => void): Promise<void> => {
    const decoder = new TextDecoder();
    const channel = openChannel((bytes) => {
      onEvent(JSON.parse(decoder.decode(bytes)) as UpdateDownloadEvent);
    });
    try {
      await invoke(command, { rid, onEvent: channel });
    } finally {
      channel.close();
    }
  };
  return {
    currentVersion: answer.currentVersion,
    version: answer.version,
    date: answer.date ?? null,
    body: answer.body ?? null,
    download: (onEvent) => withEvents('plugin:updater|download', onEvent),
    install: () => invoke('plugin:updater|install', { rid }).then(() => undefined),
    close: () => invoke('plugin:resources|close', { rid }).then(() => undefined),
  };
}

/** Asks the update service for a newer release; null when the running version is current. */
export async function checkUpdate(options: { readonly timeout: number }): Promise<UpdateHandle | null> {
  const answer = await invoke<CheckAnswer | null>('plugin:updater|check', { timeout: options.timeout });
  return answer ? handleOf(answer) : null;
}

/** Runs the program again (the new version, after an install). */
export async function restartApp(): Promise<void> {
  await invoke('plugin:process|restart', {});
}
