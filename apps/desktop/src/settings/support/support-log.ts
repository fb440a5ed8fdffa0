// The support log: a plain-text file that joins a description of this installation (diagnostics,
// format version 4) with the recent log lines of this window, the back end and the other windows.
// Everything here is pure; gathering the answers and saving the file is export-support-log.ts.
import type { CaptureState } from '@vondo/core/platform/bridge';
import type { DeviceRecord } from '@vondo/core/records/types';
import type { SettingsDocument } from '@vondo/core/settings/document';

export const SUPPORT_LOG_FORMAT = 'vondo-diagnostics-v4';

export interface SupportLogs {
  /** This window's log entries as redacted support lines. */
  readonly renderer: readonly string[];
  /** The back end's diagnostic log. */
  readonly native: readonly string[];
  /** Error lines the other windows sent, without those already among `renderer`. */
  readonly crossWindow: readonly string[];
}

export interface SyncDiagnostics {
  readonly unsyncedClips: number;
  readonly syncVector: Readonly<Record<string, number>>;
  readonly onlinePeers: number;
  readonly historyExchange: unknown;
}

/** What the diagnostics are built from. */
export interface DiagnosticsSources {
  readonly createdAt: Date;
  readonly version: string;
  /** The pages run inside the desktop shell. */
  readonly packaged: boolean;
  readonly platform: string;
  readonly language: string | null;
  readonly userAgent: string | null;
  readonly counts: { readonly clips: number; readonly collections: number; readonly trash: number; readonly stack: number };
  readonly storageBytes: number;
  readonly settings: SettingsDocument;
  readonly capture: CaptureState;
  readonly syncStatus: string;
  readonly lastSyncedAt: string | null;
  /** The device list, this device included. */
  readonly devices: readonly DeviceRecord[];
  readonly syncDiagnostics: SyncDiagnostics | null | undefined;
  readonly capabilities: unknown;
  readonly logs: SupportLogs;
}

/** The members in the order of the file's lines. */
export interface Diagnostics {
  readonly schemaVersion: 4;
  readonly createdAt: string;
  readonly app: { readonly name: 'Vondo'; readonly version: string; readonly packaged: boolean };
  readonly environment: { readonly platform: string; readonly language: string | null; readonly userAgent: string | null };
  readonly library: {
    readonly clips: number;
    readonly collections: number;
    readonly trash: number;
    readonly stack: number;
    readonly storageBytes: number;
    readonly retentionDays: number;
  };
  readonly capture: {
    readonly paused: boolean;
    readonly pausedForMinutes: number | null;
    readonly clipboardAccess: string;
    readonly monitorStalled: boolean;
    readonly hasCapturedThisRun: boolean;
    readonly hasIgnoredReason: boolean;
    readonly images: boolean;
    readonly files: boolean;
    readonly richLinkPreviews: boolean;
    readonly ignoredRuleCount: number;
  };
  readonly sync: {
    readonly status: string;
    readonly lastSyncedAt: string | null;
    readonly localOnly: boolean;
    readonly p2p: boolean;
    readonly relay: boolean;
    readonly googleDriveBackup: boolean;
    readonly iCloudBackup: boolean;
    readonly pairedDeviceCount: number;
    readonly devicePlatforms: Readonly<Record<string, number>>;
    readonly unsyncedClips: number | null;
    readonly syncVector: Readonly<Record<string, number>>;
    readonly onlinePeers: number;
    readonly historyExchange: unknown;
    readonly lastConvergenceAt: string | null;
  };
  readonly ai: {
    readonly enrichment: boolean;
    readonly embeddings: boolean;
    readonly ocr: boolean;
    readonly classification: boolean;
    readonly translation: boolean;
    readonly transforms: boolean;
  };
  readonly platformCapabilities: unknown;
  readonly logs: SupportLogs;
}

/** An ISO text for a time that parses, else null. */
function isoOrNull(time: string | null): string | null {
  if (time === null) return null;
  const at = Date.parse(time);
  return Number.isNaN(at) ? null : new Date(at).toISOString();
}

function countBy<T>(items: readonly T[], key: (item: T) => string): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const item of items) counts[key(item)] = (counts[key(item)] ?? 0) + 1;
  return counts;
}

/** The latest `lastConvergedAt` of the devices, compared as text. */
function lastConvergence(devices: readonly DeviceRecord[]): string | null {
  let latest: string | null = null;
  for (const { lastConvergedAt } of devices) {
    if (lastConvergedAt !== undefined && (latest === null || lastConvergedAt > latest)) latest = lastConvergedAt;
  }
  return latest;
}

export function buildDiagnostics(sources: DiagnosticsSources): Diagnostics {
  const { settings, capture, devices } = sources;
  const sync = sources.syncDiagnostics ?? null;
  return {
    schemaVersion: 4,
    createdAt: sources.createdAt.toISOString(),
    app: { name: 'Vondo', version: sources.version, packaged: sources.packaged },
    environment: { platform: sources.platform, language: sources.language, userAgent: sources.userAgent },
    library: { ...sources.counts, storageBytes: sources.storageBytes, retentionDays: settings.retentionDays },
    capture: {
      paused: capture.paused,
      pausedForMinutes: capture.pausedForMinutes,
      clipboardAccess: capture.clipboardAccess,
      monitorStalled: capture.monitorStalled,
      hasCapturedThisRun: capture.lastCaptureAt !== null,
      hasIgnoredReason: capture.ignoredReason !== null,
      images: settings.captureImages,
      files: settings.captureFiles,
      richLinkPreviews: settings.richLinkPreviews,
      ignoredRuleCount: settings.ignoreRules.length,
    },
    sync: {
      status: sources.syncStatus,
      lastSyncedAt: isoOrNull(sources.lastSyncedAt),
      localOnly: settings.localOnlyMode,
      p2p: settings.p2pSyncEnabled,
      relay: settings.relaySyncEnabled,
      googleDriveBackup: settings.googleDriveBackupEnabled,
      iCloudBackup: settings.iCloudBackupEnabled,
      pairedDeviceCount: devices.length,
      devicePlatforms: countBy(devices, (device) => device.platform),
      unsyncedClips: sync === null ? null : sync.unsyncedClips,
      syncVector: sync === null ? {} : sync.syncVector,
      onlinePeers: sync === null ? devices.filter((device) => device.paired && device.online && !device.isCurrent).length : sync.onlinePeers,
      historyExchange: sync === null ? null : (sync.historyExchange ?? null),
      lastConvergenceAt: lastConvergence(devices),
    },
    ai: {
      enrichment: settings.aiEnrichmentEnabled,
      embeddings: settings.aiEmbeddingsEnabled,
      ocr: settings.aiOcrEnabled,
      classification: settings.aiClassificationEnabled,
      translation: settings.aiTranslationEnabled,
      transforms: settings.aiTransformsEnabled,
    },
    platformCapabilities: sources.capabilities,
    logs: sources.logs,
  };
}

/** The log sections: a renderer line that another window also sent is written once, as this window's. */
export function collectSupportLogs(renderer: readonly string[], native: readonly string[], support: readonly string[]): SupportLogs {
  const own = new Set(renderer);
  return { renderer, native, crossWindow: support.filter((line) => !own.has(line)) };
}

const LINE_BREAKS = /[\r\n]+/g;

function scalarText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined) return 'undefined';
  if (typeof value === 'bigint' || typeof value === 'number' || typeof value === 'boolean' || typeof value === 'symbol') return value.toString();
  if (typeof value === 'function') return '[function]';
  return String(value);
}

/**
 * One line per value under `path`: "path: value" (runs of line breaks as "\n"); an empty list as
 * "path: none", a list's items at "path[i]"; an object's members at "path.key" (the key alone at the
 * top), an empty object as no line.
 */
export function flattenDiagnostics(value: unknown, path = '', into: string[] = []): string[] {
  if (Array.isArray(value)) {
    if (value.length === 0) into.push(`${path}: none`);
    else value.forEach((item, index) => flattenDiagnostics(item, `${path}[${index}]`, into));
    return into;
  }
  if (typeof value === 'object' && value !== null) {
    for (const [key, member] of Object.entries(value)) flattenDiagnostics(member, path === '' ? key : `${path}.${key}`, into);
    return into;
  }
  into.push(`${path}: ${scalarText(value).replace(LINE_BREAKS, '\\n')}`);
  return into;
}

/** The whole file, ending with one line feed. */
export function formatSupportLog(diagnostics: Diagnostics): string {
  const { logs, ...described } = diagnostics;
  return [
    'Vondo support log',
    `format: ${SUPPORT_LOG_FORMAT}`,
    '',
    '[diagnostics]',
    ...flattenDiagnostics(described),
    '',
    '[renderer logs]',
    ...logs.renderer,
    '',
    '[native logs]',
    ...logs.native,
    '',
    '[other window logs]',
    ...logs.crossWindow,
  ].join('\n')
    .concat('\n');
}

/** "vondo-support-logs-" and the time of saving with ":" and "." as "-", then ".log". */
export function supportLogFileName(savedAt: Date): string {
  return `vondo-support-logs-${savedAt.toISOString().replace(/[:.]/g, '-')}.log`;
}
