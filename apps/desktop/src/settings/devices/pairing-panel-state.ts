// Whether the Devices tab shows its pairing panel. The flag lives with the settings screen, so any page
// (General's setup list, the Sync banner, the file-transfer settings) can open the same panel.
import { useCallback, useMemo } from 'react';
import { useScreenState } from '../screen-state.tsx';

export interface PairingPanelControl {
  readonly isOpen: boolean;
  /** Opens the panel and shows the Devices tab. */
  readonly open: () => void;
  readonly close: () => void;
}

/** `showDevices` switches the screen to the Devices tab; the screen hands it in. */
export function usePairingPanel(showDevices: () => void): PairingPanelControl {
  const [isOpen, setOpen] = useScreenState('devices.pairingOpen', false);
  const open = useCallback(() => {
    setOpen(true);
    showDevices();
  }, [setOpen, showDevices]);
  const close = useCallback(() => setOpen(false), [setOpen]);
  return useMemo(() => ({ isOpen, open, close }), [isOpen, open, close]);
}
