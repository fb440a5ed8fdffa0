// The support log's text: the diagnostics built from their sources, flattened one value per line, the
// log sections, and the file name the back end accepts.
import { describe, expect, it } from 'vitest';
import { IDLE_CAPTURE_STATE } from '@vondo/core/platform/bridge';
import type { DeviceRecord } from '@vondo/core/records/types';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { buildDiagnostics, collectSupportLogs, flattenDiagnostics, formatSupportLog, supportLogFileName } from '../../src/settings/support/support-log';
import type { DiagnosticsSources } from '../../src/settings/support/support-log';

function device(id: string, more: Partial<DeviceRecord>): DeviceRecord {
  return { id, name: id, platform: 'linux', lastSeenAt: '', publicKey: '', paired: true, online: false, isCurrent: false, trustState: 'trusted', ...more };
}

const DEVICES = [
  device('me', { isCurrent: true, online: true }),
  device('phone', { platform: 'android', online: true, lastConvergedAt: '2026-03-02T10:00:00.000Z' }),
  device('tablet', { platform: 'android', lastConvergedAt: '2026-03-09T08:00:00.000Z' }),
];

function sources(more: Partial<DiagnosticsSources> = {}): DiagnosticsSources {
  return {
    createdAt: new Date('2026-03-10T12:00:00.000Z'),
    version: '0.6.0',
    packaged: true,
    platform: 'linux',
    language: 'en-GB',
    userAgent: 'Agent\r\nwith a break',
    counts: { clips: 12, collections: 2, trash: 1, stack: 0 },
    storageBytes: 4096,
    settings: { ...SETTINGS_DEFAULTS, ignoreRules: [] },
    capture: { ...IDLE_CAPTURE_STATE, lastCaptureAt: 1 },
    syncStatus: 'online',
    lastSyncedAt: '2026-03-10T11:59:00Z',
    devices: DEVICES,
    syncDiagnostics: { unsyncedClips: 3, syncVector: {}, onlinePeers: 5, historyExchange: undefined },
    capabilities: { tier: 'full', guidance: [], tray: { available: true } },
    logs: { renderer: ['[vondo:ts 1] a fields={}'], native: ['[vondo:setup 2] b'], crossWindow: ['[vondo:ts 3] c fields={}'] },
    ...more,
  };
}

const lines = (text: string) => text.split('\n');

describe('support log text', () => {
  it('starts with its title and format, flattens the diagnostics in order and ends the sections with one line feed', () => {
    const text = formatSupportLog(buildDiagnostics(sources()));
    expect(lines(text).slice(0, 7)).toEqual([
      'Vondo support log',
      'format: vondo-diagnostics-v4',
      '',
      '[diagnostics]',
      'schemaVersion: 4',
      'createdAt: 2026-03-10T12:00:00.000Z',
      'app.name: Vondo',
    ]);
    expect(text.endsWith('\n[other window logs]\n[vondo:ts 3] c fields={}\n')).toBe(true);
    expect(text).toContain('\n\n[renderer logs]\n[vondo:ts 1] a fields={}\n\n[native logs]\n[vondo:setup 2] b\n\n[other window logs]');
    const section = lines(text).slice(4, lines(text).indexOf('[renderer logs]') - 1);
    const heads = new Set(section.map((line) => line.split(/[.:[]/u)[0]));
    expect([...heads]).toEqual(['schemaVersion', 'createdAt', 'app', 'environment', 'library', 'capture', 'sync', 'ai', 'platformCapabilities']);
  });

  it.each<[string, string | null]>([
    ['environment.userAgent: Agent\\nwith a break', 'a value with line breaks stays on one line'],
    ['capture.ignoredRuleCount: 0', 'an empty ignore list still counts'],
    ['platformCapabilities.guidance: none', 'an empty list is "none"'],
    ['platformCapabilities.tray.available: true', 'nested members join with dots'],
    ['sync.lastSyncedAt: 2026-03-10T11:59:00.000Z', 'the last sync in ISO form'],
    ['sync.historyExchange: null', 'a missing history estimate is null'],
    ['sync.devicePlatforms.android: 2', 'devices counted by platform'],
    ['sync.lastConvergenceAt: 2026-03-09T08:00:00.000Z', 'the latest convergence of the devices'],
    ['capture.hasCapturedThisRun: true', 'a capture time means captured'],
  ])('writes "%s" (%s)', (line) => {
    expect(lines(formatSupportLog(buildDiagnostics(sources())))).toContain(line);
  });

  it('writes no line for an empty sync vector and one per device for a filled one', () => {
    expect(formatSupportLog(buildDiagnostics(sources()))).not.toContain('sync.syncVector');
    const filled = buildDiagnostics(sources({ syncDiagnostics: { unsyncedClips: 0, syncVector: { phone: 7 }, onlinePeers: 1, historyExchange: { bytes: 10 } } }));
    expect(lines(formatSupportLog(filled))).toEqual(expect.arrayContaining(['sync.syncVector.phone: 7', 'sync.historyExchange.bytes: 10']));
  });

  it('without sync diagnostics counts online peers from the devices and leaves the rest empty', () => {
    const { sync } = buildDiagnostics(sources({ syncDiagnostics: undefined, lastSyncedAt: null }));
    expect(sync).toMatchObject({ unsyncedClips: null, syncVector: {}, onlinePeers: 1, historyExchange: null, lastSyncedAt: null, pairedDeviceCount: 3 });
  });

  it('flattens lists by index and nulls as text; an empty object writes nothing', () => {
    expect(flattenDiagnostics({ a: [{ b: null }, 'x\n\n\ry'], c: {}, d: [] })).toEqual(['a[0].b: null', 'a[1]: x\\ny', 'd: none']);
  });
});

describe('log sections', () => {
  it('leaves out of the other windows’ lines those this window already wrote', () => {
    const logs = collectSupportLogs(['mine 1', 'mine 2'], ['native'], ['mine 2', 'theirs', 'mine 1', 'theirs']);
    expect(logs).toEqual({ renderer: ['mine 1', 'mine 2'], native: ['native'], crossWindow: ['theirs', 'theirs'] });
  });
});

describe('file name', () => {
  it('is the saving time with ":" and "." as "-", within the back end’s name rule', () => {
    const name = supportLogFileName(new Date('2024-05-01T09:30:15.123Z'));
    expect(name).toBe('vondo-support-logs-2024-05-01T09-30-15-123Z.log');
    expect(name).toMatch(/^vondo-support-logs-[A-Za-z0-9._-]*\.log$/u);
    expect(name.length).toBeLessThanOrEqual(96);
  });
});
