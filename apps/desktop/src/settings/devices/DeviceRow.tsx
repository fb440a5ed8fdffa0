// One paired device: its platform, whether it is trusted and when it was last seen, a menu button and,
// for a device that has to be paired again, the way to do it.
import { relativeTime } from '@vondo/core/native-library/items';
import { platformLabel } from '@vondo/core/records/kinds';
import type { DeviceRecord } from '@vondo/core/records/types';
import { Button } from '../../ui/Button.tsx';
import { Glyph } from '../../ui/Glyph.tsx';

const PHONES = new Set(['android', 'ios']);

function presence(device: DeviceRecord, now: number): string {
  if (device.trustState === 'revoked') return 'Removed';
  if (device.trustState === 'recovery-required') return 'Needs pairing again';
  if (device.online) return 'Online';
  const ago = relativeTime(device.lastSeenAt, now);
  return ago === 'now' ? 'Seen just now' : `Last seen ${ago} ago`;
}

export function DeviceRow({
  device,
  onMenu,
  onRepair,
  now,
}: {
  device: DeviceRecord;
  /** Given the menu button, for placing the menu under it. */
  onMenu: (button: HTMLElement) => void;
  onRepair: () => void;
  /** The time the last-seen text counts from. */
  now: number;
}) {
  return (
    <div className="settings-row device-row" data-device-id={device.id}>
      <span className="settings-row-icon" style={{ color: 'var(--text-mid)', background: 'var(--surface-2)' }}>
        <Glyph name={PHONES.has(device.platform) ? 'mobile' : 'monitor'} size={16} />
      </span>
      <span className="settings-row-text">
        <span className="settings-row-label">{device.name}</span>
        <span className="settings-row-detail">{`${platformLabel(device.platform)} · ${presence(device, now)}`}</span>
      </span>
      {device.trustState === 'recovery-required' ? <Button onClick={onRepair}>Pair again</Button> : null}
      <button type="button" className="device-row-menu" aria-label={`Options for ${device.name}`} aria-haspopup="menu" onClick={(event) => onMenu(event.currentTarget)}>
        <Glyph name="more" size={16} />
      </button>
    </div>
  );
}
