// The questions the main window asks before a link writes the clipboard, pastes, or changes capture or
// sync, and what it does once the user agrees. Cancelling runs nothing.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { HudAlert } from '@vondo/core/platform/hud';
import { pasteFailureView } from '../strip/paste-outcome.ts';

export type LinkConfirmation =
  | { readonly kind: 'paste' | 'copy'; readonly clip: ClipItem }
  | { readonly kind: 'capture'; readonly paused: boolean }
  | { readonly kind: 'sync' };

export interface ConfirmationText {
  readonly title: string;
  readonly body: string;
  readonly confirmLabel: string;
}

/** A clip as a link's question names it: its title, or its preview when the title is empty. */
const nameOf = (clip: ClipItem): string => (clip.title.trim() !== '' ? clip.title : clip.preview);

export function confirmationText(confirmation: LinkConfirmation): ConfirmationText {
  switch (confirmation.kind) {
    case 'paste':
      return {
        title: 'Paste your latest clip?',
        body: `A link asked Vondo to paste “${nameOf(confirmation.clip)}” into the app you were using. Paste it only if you followed that link yourself.`,
        confirmLabel: 'Paste',
      };
    case 'copy':
      return {
        title: 'Copy this clip?',
        body: `A link asked Vondo to put “${nameOf(confirmation.clip)}” on your clipboard, replacing what is there now. Copy it only if you followed that link yourself.`,
        confirmLabel: 'Copy',
      };
    case 'capture':
      return confirmation.paused
        ? {
            title: 'Pause clipboard capture?',
            body: 'A link asked Vondo to stop saving what you copy. Nothing will be added to your library until you resume. Pause only if you followed that link yourself.',
            confirmLabel: 'Pause capture',
          }
        : {
            title: 'Resume clipboard capture?',
            body: 'A link asked Vondo to start saving what you copy again. Resume only if you followed that link yourself.',
            confirmLabel: 'Resume capture',
          };
    case 'sync':
      return {
        title: 'Retry sync now?',
        body: 'A link asked Vondo to sync your library with your other devices again now. Retry only if you followed that link yourself.',
        confirmLabel: 'Retry sync',
      };
  }
}

export interface ConfirmedActionHost {
  /** Pastes the clip as plain text into the app behind; false when the user cancelled a fill-in. */
  paste(clip: ClipItem): Promise<boolean>;
  copy(clip: ClipItem): Promise<void>;
  setCapturePaused(paused: boolean): Promise<unknown>;
  retrySync(): Promise<void>;
  notice(text: string): void;
  hud(alert: HudAlert): Promise<void>;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

/** Runs what the user agreed to; a failure becomes a notice (or the HUD's paste hint). */
export async function runConfirmed(confirmation: LinkConfirmation, host: ConfirmedActionHost): Promise<void> {
  try {
    switch (confirmation.kind) {
      case 'paste':
        await host.paste(confirmation.clip);
        return;
      case 'copy':
        await host.copy(confirmation.clip);
        host.notice('Copied');
        return;
      case 'capture':
        await host.setCapturePaused(confirmation.paused);
        return;
      case 'sync':
        await host.retrySync();
        return;
    }
  } catch (error) {
    const message = messageOf(error);
    if (confirmation.kind === 'paste') {
      const view = pasteFailureView(message);
      if (view.error === null) {
        if (view.hud !== null) await host.hud(view.hud).catch(() => undefined);
        return;
      }
    }
    const fallback = { paste: 'Paste failed', copy: 'Copy failed', capture: 'Capture change failed', sync: 'Sync retry failed' }[confirmation.kind];
    host.notice(message || fallback);
  }
}
