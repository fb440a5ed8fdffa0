import { describe, expect, it } from 'vitest';
import type { IgnoreRule } from '../../src/capture/ignore-types.ts';
import {
  isInSmartCollection,
  parseSmartCollectionId,
  smartCollectionActions,
  smartCollectionClips,
  smartCollections,
} from '../../src/search/smart-collections.ts';
import type { SmartClip } from '../../src/search/smart-collections.ts';
import { appDisplayName, appPlatformGuess, appTile, deviceDisplayName, sameApp } from '../../src/search/source-apps.ts';

const NOW = Date.parse('2024-06-15T12:00:00.000Z');
const DAY = 86_400_000;
const iso = (offsetMs: number) => new Date(NOW + offsetMs).toISOString();

let serial = 0;
function clip(overrides: Partial<SmartClip> = {}): SmartClip {
  serial += 1;
  return { id: `c${serial}`, createdAt: iso(-serial * 1000), pinned: false, ...overrides };
}
const many = (count: number, overrides: Partial<SmartClip>) => Array.from({ length: count }, () => clip(overrides));
const ids = (clips: readonly SmartClip[]) => clips.map((entry) => entry.id);

describe('fixed smart collections', () => {
  it.each([
    ['recent-paste', { lastPastedAt: iso(-7 * DAY) }, true],
    ['recent-paste', { lastPastedAt: iso(-7 * DAY - 1) }, false],
    ['recent-paste', { lastPastedAt: iso(DAY) }, true],
    ['recent-paste', {}, false],
    ['frequent', { pasteCount: 2 }, true],
    ['frequent', { pasteCount: 1 }, false],
    ['sensitive', { concealed: true }, true],
    ['local-only', { localOnly: true }, true],
    ['unsynced', { unsynced: true }, true],
    ['unsynced', {}, false],
    ['expiring', { expiresAt: iso(7 * DAY) }, true],
    ['expiring', { expiresAt: iso(7 * DAY + 1) }, false],
    ['expiring', { expiresAt: iso(0) }, false],
    ['expiring', { expiresAt: iso(-DAY) }, false],
    ['no-such-collection', { concealed: true }, false],
  ])('%s with %j: %s', (id, overrides, member) => {
    expect(isInSmartCollection(clip(overrides), id, NOW)).toBe(member);
  });

  it('orders each by its own key', () => {
    const a = clip({ lastPastedAt: iso(-2 * DAY), pasteCount: 3, copyCount: 1, expiresAt: iso(3 * DAY) });
    const b = clip({ lastPastedAt: iso(-DAY), pasteCount: 3, copyCount: 5, expiresAt: iso(DAY) });
    const c = clip({ pasteCount: 4, concealed: true, createdAt: iso(-10) });
    const d = clip({ concealed: true, createdAt: iso(-5) });
    const clips = [a, b, c, d];
    expect(ids(smartCollectionClips(clips, 'recent-paste', NOW))).toEqual([b.id, a.id]);
    expect(ids(smartCollectionClips(clips, 'frequent', NOW))).toEqual([c.id, b.id, a.id]);
    expect(ids(smartCollectionClips(clips, 'sensitive', NOW))).toEqual([d.id, c.id]);
    expect(ids(smartCollectionClips(clips, 'expiring', NOW))).toEqual([b.id, a.id]);
  });
});

describe('smartCollections', () => {
  it('lists fixed ones with members, then applications, then devices, without hidden ones', () => {
    const clips = [
      clip({ concealed: true }),
      clip({ unsynced: true }),
      ...many(2, { sourceApp: 'Slack' }),
      clip({ sourceApp: ' slack ' }),
      clip({ sourceApp: 'SLACK' }),
      ...many(3, { deviceName: 'Vondo linux' }),
      ...many(2, { sourceApp: 'Mail', deviceName: 'Pixel' }),
    ];
    expect(smartCollections(clips, { now: NOW })).toEqual([
      { id: 'sensitive', label: 'Sensitive', description: 'Masked until revealed, here and on your other devices', kind: 'static', count: 1 },
      { id: 'unsynced', label: 'Not yet synced', description: 'Saved locally, still waiting to reach your other devices', kind: 'static', count: 1 },
      { id: 'app:Slack', label: 'Slack', description: 'Copied from Slack', kind: 'app', count: 4 },
      { id: 'device:Vondo linux', label: 'Linux PC', description: 'Captured on Linux PC', kind: 'device', count: 3 },
    ]);
    expect(smartCollections(clips, { now: NOW, hidden: ['sensitive', 'app:Slack'] }).map((entry) => entry.id)).toEqual([
      'unsynced',
      'device:Vondo linux',
    ]);
    expect(smartCollections(clips, { now: NOW, minDynamicClips: 2 }).map((entry) => entry.id)).toContain('device:Pixel');
  });

  it('tells apart applications that display alike by their platform', () => {
    const clips = [...many(3, { sourceApp: 'outlook.exe' }), ...many(3, { sourceApp: 'com.microsoft.Outlook' })];
    expect(smartCollections(clips, { now: NOW }).map(({ id, label, description }) => [id, label, description])).toEqual([
      ['app:com.microsoft.Outlook', 'Outlook (Mac)', 'Copied from Outlook (Mac)'],
      ['app:outlook.exe', 'Outlook (Windows)', 'Copied from Outlook (Windows)'],
    ]);
  });

  it('shows the six applications with most clips', () => {
    const apps = ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo', 'Foxtrot', 'Golf'];
    const clips = apps.flatMap((app, i) => many(i === 6 ? 9 : 3 + i, { sourceApp: app }));
    expect(smartCollections(clips, { now: NOW }).map((entry) => entry.id)).toEqual([
      'app:Golf',
      'app:Foxtrot',
      'app:Echo',
      'app:Delta',
      'app:Charlie',
      'app:Bravo',
    ]);
  });

  it('matches dynamic collections by application ignoring case and by exact device', () => {
    const clips = [clip({ sourceApp: 'Slack', deviceName: 'Work: Laptop' }), clip({ sourceApp: 'slack ', deviceName: 'work: laptop' })];
    expect(smartCollectionClips(clips, 'app:SLACK', NOW)).toHaveLength(2);
    expect(smartCollectionClips(clips, 'device:Work: Laptop', NOW)).toEqual([clips[0]]);
    expect(parseSmartCollectionId('device:Work: Laptop')).toEqual({ kind: 'device', value: 'Work: Laptop' });
    expect(parseSmartCollectionId('app:')).toEqual({ kind: 'static', value: 'app:' });
  });
});

describe('smartCollectionActions', () => {
  const slack = { id: 'app:Slack', label: 'Slack', kind: 'app' as const };
  const rule = (match: string, enabled = true): IgnoreRule => ({ id: 'r', label: match, match, kind: 'app', enabled });

  it('offers to delete the members and to ignore the application', () => {
    const clips = [clip({ sourceApp: 'slack' }), clip({ sourceApp: 'Mail' })];
    expect(smartCollectionActions(slack, { clips, ignoreRules: [rule('slack', false)] }, { canIgnoreApps: true })).toEqual([
      { id: 'delete-all', label: 'Delete 1 clip from Slack', disabled: false, destructive: true, clipIds: [clips[0]!.id], app: 'Slack' },
      { id: 'ignore-app', label: 'Always ignore Slack', disabled: false, destructive: false, clipIds: [clips[0]!.id], app: 'Slack' },
    ]);
  });

  it('disables what cannot be done and offers nothing for other collections', () => {
    const [remove, ignore] = smartCollectionActions(slack, { clips: [], ignoreRules: [rule('Sla*')] }, { canIgnoreApps: true });
    expect(remove).toMatchObject({ label: 'Delete 0 clips from Slack', disabled: true });
    expect(ignore).toMatchObject({ label: 'Slack is already ignored', disabled: true });
    expect(smartCollectionActions(slack, { clips: [], ignoreRules: [] })).toHaveLength(1);
    expect(smartCollectionActions({ id: 'sensitive', label: 'Sensitive', kind: 'static' }, { clips: [], ignoreRules: [] })).toEqual([]);
  });
});

describe('source applications', () => {
  it.each([
    ['com.example.notes', 'Notes'],
    ['C:\\Program Files\\App\\tool.exe', 'Tool'],
    ['/Applications/Safari.app', 'Safari'],
    ['Code.exe', 'Visual Studio Code'],
    ['OUTLOOK.EXE', 'Outlook'],
    ['com.microsoft.Outlook', 'Outlook'],
    ['io.github', 'Github'],
    ['slack', 'Slack'],
    ['élan', 'Élan'],
    ['*.exe', '*.exe'],
    ['  ', '  '],
    ['.exe', '.exe'],
  ])('%j displays as %j', (raw, name) => {
    expect(appDisplayName(raw)).toBe(name);
  });

  it.each([
    ['tool.EXE', 'Windows'],
    ['com.android.chrome', 'Android'],
    ['org.telegram_x', 'Android'],
    ['com.microsoft.Outlook', 'Mac'],
    ['com.my-app.notes', 'Mac'],
    ['Safari', 'Mac'],
  ])('%j is guessed to be from %s', (raw, platform) => {
    expect(appPlatformGuess(raw)).toBe(platform);
  });

  it('makes a letter tile with a hue that depends only on the name', () => {
    const tile = appTile('com.example.notes');
    expect(tile).toMatchObject({ label: 'Notes', initial: 'N' });
    expect(tile.hue).toBe(appTile(' COM.EXAMPLE.NOTES ').hue);
    expect(tile.hue).toBeGreaterThanOrEqual(0);
    expect(tile.hue).toBeLessThanOrEqual(360);
    expect(appTile('***')).toMatchObject({ label: '***', initial: '' });
  });

  it('compares applications ignoring case and blanks, and never two missing ones', () => {
    expect(sameApp(' Slack', 'slack ')).toBe(true);
    expect(sameApp('Slack', undefined)).toBe(false);
    expect(sameApp('', '')).toBe(false);
  });

  it('shows default device names as their platform', () => {
    expect(['Vondo macos', ' Vondo windows ', 'Vondo ios', 'Vondo android', 'Vondo Linux', 'Pixel'].map(deviceDisplayName)).toEqual([
      'Mac',
      'Windows PC',
      'iPhone',
      'Android',
      'Vondo Linux',
      'Pixel',
    ]);
  });
});
