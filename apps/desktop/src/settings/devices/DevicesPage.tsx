// The Devices tab: the devices paired with this one, each with a menu to rename it here, pair it again
// or remove it (which rotates the sync key), and the pairing panel, shown alone while it is open.
import { useState } from 'react';
import type { DeviceRecord } from '@vondo/core/records/types';
import { logWarn } from '@vondo/core/log/log';
import { useContextMenu } from '../../ui/ContextMenu.tsx';
import type { MenuItem } from '../../ui/ContextMenu.tsx';
import { ConfirmDialog } from '../../ui/Dialog.tsx';
import { CardGroup, SectionLabel } from '../../ui/Rows.tsx';
import { useScreenState } from '../screen-state.tsx';
import { DeviceRow } from './DeviceRow.tsx';
import { devicesRepo, otherDevices, useDevices } from './devices-repo.ts';
import { PairingPanel } from './PairingPanel.tsx';
import type { PairingPanelControl } from './pairing-panel-state.ts';
import { RenameDeviceDialog } from './RenameDeviceDialog.tsx';
import { useDeviceRemoval } from './useDeviceRemoval.ts';
import './devices.css';

/** The menu opens this far left of its button's right edge, and this far below its bottom. */
const MENU_LEFT_OF_RIGHT_EDGE = 180;
const MENU_BELOW = 4;

interface Rename {
  readonly device: DeviceRecord;
  readonly text: string;
}

export function DevicesPage({ pairing }: { pairing: PairingPanelControl }) {
  const devices = useDevices();
  const others = otherDevices(devices);
  const menu = useContextMenu();
  const removal = useDeviceRemoval();
  // Last-seen times count from when the page was drawn.
  const [now] = useState(() => Date.now());
  const [rename, setRename] = useScreenState<Rename | null>('devices.rename', null);
  const [removing, setRemoving] = useScreenState<DeviceRecord | null>('devices.removing', null);

  if (pairing.isOpen) return <PairingPanel onBack={pairing.close} />;

  const openMenu = (device: DeviceRecord, button: HTMLElement) => {
    const box = button.getBoundingClientRect();
    const items: MenuItem[] = [
      { kind: 'item', label: 'Rename…', icon: 'pencil', onSelect: () => setRename({ device, text: device.name }) },
      ...(device.trustState === 'recovery-required' ? [{ kind: 'item' as const, label: 'Pair again', icon: 'refresh' as const, onSelect: pairing.open }] : []),
      { kind: 'separator' },
      { kind: 'item', label: 'Remove device…', icon: 'trash', danger: true, disabled: removal.running, onSelect: () => setRemoving(device) },
    ];
    menu.openAt({ x: box.right - MENU_LEFT_OF_RIGHT_EDGE, y: box.bottom + MENU_BELOW }, items);
  };

  const saveName = (device: DeviceRecord, text: string) => {
    setRename(null);
    // A failed rename leaves the old name; nothing more is shown.
    devicesRepo()
      .devices.rename(device.id, text)
      .catch((error: unknown) => logWarn('devices.rename.failed', {}, error));
  };

  return (
    <>
      <SectionLabel>Paired devices</SectionLabel>
      <CardGroup>
        {others.length === 0 ? (
          <p className="settings-stand-in">No paired devices yet. Pair a phone or another computer to sync your clipboard.</p>
        ) : (
          others.map((device) => <DeviceRow key={device.id} device={device} onMenu={(button) => openMenu(device, button)} onRepair={pairing.open} now={now} />)
        )}
      </CardGroup>
      {others.length === 0 ? null : <p className="settings-note">Removing a device stops it syncing with this one. Clips already on it stay there.</p>}
      {menu.menu}
      {rename === null ? null : (
        <RenameDeviceDialog
          device={rename.device}
          text={rename.text}
          onText={(text) => setRename({ device: rename.device, text })}
          onCancel={() => setRename(null)}
          onSave={(text) => saveName(rename.device, text)}
        />
      )}
      {removing === null ? null : (
        <ConfirmDialog
          title={`Revoke “${removing.name}”?`}
          body="Vondo will rotate the sync key so this device cannot receive anything new. Clips already on it stay there. Every other device will need to be paired again."
          confirmLabel="Revoke and rotate key"
          onCancel={() => setRemoving(null)}
          onConfirm={() => {
            setRemoving(null);
            removal.remove(removing);
          }}
        />
      )}
    </>
  );
}
