// What the General and Shortcuts tabs know of the desktop: the capture state, the capability report and
// the accessibility answer. Both tabs load them each time one of them becomes current and follow the
// capture state while it stays current; the answers live in the screen's state, so the other tab and a
// later visit start from them. The report is outside input: rows are read field by field.
import { useEffect } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import type { CaptureState, PlatformCapability } from '@vondo/core/platform/bridge';
import { useScreenState } from './screen-state.tsx';

/** The capability report as these pages read it. */
export interface CapabilityReport {
  readonly sessionType: string;
  readonly desktop: string | null;
  readonly rows: Readonly<Record<string, PlatformCapability>>;
  readonly guidance: readonly string[];
}

const STATUSES = new Set(['available', 'degraded', 'unavailable']);

function capabilityRow(value: unknown): PlatformCapability | null {
  if (typeof value !== 'object' || value === null) return null;
  const row = value as Record<string, unknown>;
  const status = typeof row.status === 'string' && STATUSES.has(row.status) ? (row.status as PlatformCapability['status']) : 'unavailable';
  return {
    available: row.available === true,
    status,
    tested: row.tested === true,
    backend: typeof row.backend === 'string' ? row.backend : '',
    detail: typeof row.detail === 'string' ? row.detail : '',
  };
}

/** The report's known parts; anything of another shape reads as missing. */
export function readCapabilityReport(value: unknown): CapabilityReport | null {
  if (typeof value !== 'object' || value === null) return null;
  const report = value as Record<string, unknown>;
  const rows: Record<string, PlatformCapability> = {};
  for (const [key, entry] of Object.entries(report)) {
    const row = capabilityRow(entry);
    if (row !== null && 'status' in (entry as object)) rows[key] = row;
  }
  return {
    sessionType: typeof report.sessionType === 'string' ? report.sessionType : 'unknown',
    desktop: typeof report.desktop === 'string' && report.desktop.trim() !== '' ? report.desktop : null,
    rows,
    guidance: Array.isArray(report.guidance) ? report.guidance.filter((line): line is string => typeof line === 'string') : [],
  };
}

/** The capability report and a fresh read of it; a failed read answers null. */
export async function loadCapabilities(): Promise<CapabilityReport | null> {
  return readCapabilityReport(await desktopBridge.platform.capabilities());
}

/** Whether the desktop keeps global shortcuts to itself: Wayland without the GlobalShortcuts portal. */
export function refusesGlobalShortcuts(report: CapabilityReport | null): boolean {
  return report !== null && report.sessionType === 'wayland' && report.rows.portalGlobalShortcuts?.available !== true;
}

export interface DesktopStatus {
  readonly capture: CaptureState | null;
  readonly capabilities: CapabilityReport | null;
  readonly accessibility: boolean | null;
}

/**
 * Loads the three answers when the calling page mounts (the General or Shortcuts tab became current)
 * and follows capture state changes until it unmounts. A failed load keeps the previous value.
 */
export function useDesktopStatus(): DesktopStatus {
  const [capture, setCapture] = useScreenState<CaptureState | null>('desktop.capture', null);
  const [capabilities, setCapabilities] = useScreenState<CapabilityReport | null>('desktop.capabilities', null);
  const [accessibility, setAccessibility] = useScreenState<boolean | null>('desktop.accessibility', null);
  useEffect(() => {
    desktopBridge.capture.getState().then(setCapture, () => undefined);
    loadCapabilities().then((report) => {
      if (report !== null) setCapabilities(report);
    }, () => undefined);
    desktopBridge.platform.accessibilityGranted().then((granted) => setAccessibility(granted === true), () => undefined);
    return desktopBridge.capture.onStateChanged(setCapture);
  }, [setCapture, setCapabilities, setAccessibility]);
  return { capture, capabilities, accessibility };
}
