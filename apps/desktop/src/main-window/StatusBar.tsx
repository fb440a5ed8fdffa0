// The main window's bottom line: sync state, clip count, devices that need updating, and the paste
// stack's button.
import { Glyph } from '../ui/Glyph.tsx';
import { SYNC_WORDS } from '../ui/kinds.ts';
import type { ShownSyncState } from '../ui/kinds.ts';
import { clipCountLabel } from '../shell/labels.ts';
import { outdatedDevicesText } from './texts.ts';

export interface StatusBarProps {
  readonly sync: ShownSyncState;
  readonly shown: number | undefined;
  readonly total: number | undefined;
  readonly more: boolean;
  readonly outdatedDevices: number;
  readonly stackSize: number;
  readonly onOpenStack: () => void;
}

export function StatusBar({ sync, shown, total, more, outdatedDevices, stackSize, onOpenStack }: StatusBarProps) {
  const words = SYNC_WORDS[sync];
  return (
    <footer className="main-status-bar" aria-label="Status">
      <span className={sync === 'syncing' ? 'main-status-dot pulsing' : 'main-status-dot'} style={{ background: words.color }} aria-hidden="true" />
      <span>{words.long}</span>
      <span aria-hidden="true">·</span>
      <span>{clipCountLabel(shown, total, more)}</span>
      {outdatedDevices > 0 ? (
        <>
          <span aria-hidden="true">·</span>
          <span
            style={{ color: 'var(--warn)' }}
            title="Devices running an older version of Vondo can't sync with this one. Update Vondo on them to sync again."
          >
            {outdatedDevicesText(outdatedDevices)}
          </span>
        </>
      ) : null}
      <span style={{ flex: 1 }} />
      <button
        type="button"
        className="main-status-button"
        title="Open the paste stack"
        aria-label={stackSize > 0 ? `Paste stack, ${stackSize} queued` : 'Paste stack'}
        onClick={onOpenStack}
      >
        <Glyph name="layers" size={13} />
        <span>Paste stack</span>
        {stackSize > 0 ? <span className="main-badge">{stackSize}</span> : null}
      </button>
    </footer>
  );
}
