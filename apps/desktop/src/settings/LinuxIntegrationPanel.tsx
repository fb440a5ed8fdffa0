// The General tab's Linux integration panel: what this desktop session allows, tested again every five
// seconds while the panel is shown and on request.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { PlatformCapability } from '@vondo/core/platform/bridge';
import { Button } from '../ui/Button.tsx';
import { CardGroup, SectionLabel } from '../ui/Rows.tsx';
import { loadCapabilities } from './desktop-status.ts';
import type { CapabilityReport } from './desktop-status.ts';

export const CAPABILITY_RETEST_MS = 5_000;

/** The report's rows the panel shows, in order; `portals` and `tray` are left out. */
export const LINUX_CAPABILITY_ROWS: readonly (readonly [key: string, label: string])[] = [
  ['globalHotkey', 'Global shortcuts'],
  ['activeAppDetection', 'Active app detection'],
  ['clipboardMonitoring', 'Clipboard monitoring'],
  ['syntheticPaste', 'Automatic paste'],
  ['cliFallback', 'CLI fallback'],
  ['portalFileChooser', 'Sandboxed file access'],
  ['portalBackground', 'Portal autostart'],
  ['portalNotifications', 'Portal notifications'],
  ['portalGlobalShortcuts', 'Portal shortcuts'],
];

function CapabilityRow({ id, label, row }: { id: string; label: string; row: PlatformCapability }) {
  return (
    <div className="capability-row" data-capability={id}>
      <div className="capability-row-head">
        <span className="settings-row-label">{label}</span>
        <span className="capability-pill" data-status={row.status}>
          {row.status.charAt(0).toUpperCase() + row.status.slice(1)}
        </span>
      </div>
      <span className="settings-row-detail">{`${row.backend} · ${row.tested ? 'runtime tested' : 'tested on first use'}`}</span>
      {row.detail === '' ? null : <span className="settings-row-detail">{row.detail}</span>}
    </div>
  );
}

export function LinuxIntegrationPanel() {
  const [report, setReport] = useState<CapabilityReport | null>(null);
  const [testing, setTesting] = useState(true);
  const shown = useRef(true);

  // A failed load keeps the previous report; either way testing ends.
  const load = useCallback(() => {
    loadCapabilities()
      .then((next) => {
        if (shown.current && next !== null) setReport(next);
      }, () => undefined)
      .finally(() => {
        if (shown.current) setTesting(false);
      });
  }, []);

  useEffect(() => {
    shown.current = true;
    load();
    const timer = setInterval(load, CAPABILITY_RETEST_MS);
    return () => {
      shown.current = false;
      clearInterval(timer);
    };
  }, [load]);

  const heading = report === null ? 'Testing this desktop…' : `${report.sessionType} · ${report.desktop ?? 'unknown desktop'}`;
  return (
    <>
      <SectionLabel>Linux integration</SectionLabel>
      <CardGroup>
        <div className="capability-heading">
          <div className="settings-row-text">
            <span className="settings-row-label">{heading}</span>
            <span className="settings-row-detail">Live checks use the current compositor, session bus, monitor heartbeat, and registered shortcuts.</span>
          </div>
          <Button
            disabled={testing}
            onClick={() => {
              setTesting(true);
              load();
            }}
          >
            {testing ? 'Testing…' : 'Test again'}
          </Button>
        </div>
        {report === null
          ? null
          : LINUX_CAPABILITY_ROWS.map(([key, label]) => {
              const row = report.rows[key];
              return row === undefined ? null : <CapabilityRow key={key} id={key} label={label} row={row} />;
            })}
        {report === null || report.guidance.length === 0 ? null : (
          <ul className="capability-guidance">
            {report.guidance.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        )}
      </CardGroup>
    </>
  );
}
