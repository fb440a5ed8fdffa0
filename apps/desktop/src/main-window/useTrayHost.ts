// Whether the desktop shows Vondo's tray icon, from the capability report: read when the window mounts
// and again whenever the back end says the report changed.
import { useState } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

/** "unknown" until the first answer; a report that cannot be read counts as no tray. */
export type TrayHost = 'unknown' | 'present' | 'absent';

export function trayHostOf(report: unknown): TrayHost {
  if (typeof report !== 'object' || report === null) return 'absent';
  const tray = (report as { tray?: { available?: unknown } }).tray;
  return tray?.available === true ? 'present' : 'absent';
}

export function useTrayHost(): TrayHost {
  const [host, setHost] = useState<TrayHost>('unknown');
  useAsyncEffect((live) => {
    const read = () =>
      desktopBridge.platform.capabilities().then(
        (report) => live() && setHost(trayHostOf(report)),
        () => live() && setHost('absent'),
      );
    read();
    const stop = desktopBridge.platform.onCapabilitiesChanged(read);
    return () => {
      stop();
    };
  }, []);
  return host;
}
