// The File transfers and MCP tabs show pages of the file-transfer and agent subsystems. Until those
// pages are part of Vondo, these take their places with the same properties, so the screen does not
// change when they land.
import type { DeviceRecord } from '@vondo/core/records/types';
import { Button } from '../../ui/Button.tsx';
import { CardGroup } from '../../ui/Rows.tsx';
import type { SettingWriter } from '../setting-writer.ts';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { otherDevices, useDevices } from './devices-repo.ts';

export interface TransferSettingsPageProps {
  /** The devices other than this one. */
  readonly devices: readonly DeviceRecord[];
  readonly settings: SettingsDocument;
  readonly update: SettingWriter;
  /** Shows the Devices tab with its pairing panel open. */
  readonly onPair: () => void;
}

export function TransferSettingsPage({ devices, onPair }: TransferSettingsPageProps) {
  return (
    <CardGroup>
      <p className="settings-stand-in">The File transfers settings come in a later version of Vondo.</p>
      {devices.length === 0 ? (
        <div className="settings-stand-in">
          <p className="settings-note">Files travel between paired devices.</p>
          <Button onClick={onPair}>Pair a device</Button>
        </div>
      ) : null}
    </CardGroup>
  );
}

export function AgentSettingsPage() {
  return (
    <CardGroup>
      <p className="settings-stand-in">The MCP settings come in a later version of Vondo.</p>
    </CardGroup>
  );
}

/** The File transfers tab: the transfer settings given the other devices and the screen's writer. */
export function FileTransfersTab({ settings, write, onPair }: { settings: SettingsDocument; write: SettingWriter; onPair: () => void }) {
  const devices = otherDevices(useDevices());
  return <TransferSettingsPage devices={devices} settings={settings} update={write} onPair={onPair} />;
}
