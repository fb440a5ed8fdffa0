import { describe, expect, it } from 'vitest';
import { SETTINGS_SEARCH_INDEX, SETTINGS_SEARCH_LIMIT, scoreSettingsEntry, searchSettings } from '../../src/settings/search-index';
import { SETTINGS_TABS } from '../../src/settings/tabs';
import type { Platform } from '../../src/shell/page';

const labels = (query: string, platform: Platform = 'linux', tabs: readonly string[] = SETTINGS_TABS) =>
  searchSettings(query, tabs, platform).map((result) => result.entry.label);

describe('settings search', () => {
  // Each case: query, platform, the labels expected first (in order), or [] for no result.
  it.each<[string, Platform, string[]]>([
    ['launch', 'linux', ['Launch at login']],
    ['battery', 'linux', ['Low power mode', 'Pause below']],
    ['p2p', 'linux', ['Local network']],
    ['spotlight', 'linux', []],
    ['spotlight', 'macos', ['Show clips in Spotlight']],
    ['polkit', 'linux', ['System authentication required']],
    ['polkit', 'windows', []],
    ['  ', 'linux', []],
    ['  launch  ', 'linux', ['Launch at login']],
  ])('"%s" on %s finds %j', (query, platform, expected) => {
    const found = labels(query, platform);
    if (expected.length === 0) expect(found).toEqual([]);
    else expect(found.slice(0, expected.length)).toEqual(expected);
  });

  it('finds by words only below every label match, with -100 less the number of words', () => {
    const localNetwork = SETTINGS_SEARCH_INDEX.find((entry) => entry.label === 'Local network')!;
    expect(scoreSettingsEntry(localNetwork, 'p2p')).toBe(-101);
    // Every query word must begin some word of the entry; one word that begins none fails the entry.
    expect(scoreSettingsEntry(localNetwork, 'same wifi')).toBe(-102);
    expect(scoreSettingsEntry(localNetwork, 'same wifx')).toBeNull();
    // Words split at any run of characters that are neither letters nor digits, in any script.
    expect(scoreSettingsEntry({ tab: 'Sync', label: 'x', detail: 'Über-Gerät·sync' }, 'gerät')).toBe(-101);
  });

  it('shows at most the seven best, keeping the index order among equal scores', () => {
    const all = SETTINGS_SEARCH_INDEX.filter((entry) => scoreSettingsEntry(entry, 'backup') !== null);
    expect(all.length).toBeGreaterThan(SETTINGS_SEARCH_LIMIT);
    const shown = searchSettings('backup', SETTINGS_TABS, 'linux');
    expect(shown).toHaveLength(SETTINGS_SEARCH_LIMIT);
    for (let index = 1; index < shown.length; index += 1) {
      const [before, after] = [shown[index - 1]!, shown[index]!];
      expect(before.score).toBeGreaterThanOrEqual(after.score);
      if (before.score === after.score) expect(SETTINGS_SEARCH_INDEX.indexOf(before.entry)).toBeLessThan(SETTINGS_SEARCH_INDEX.indexOf(after.entry));
    }
  });

  it('never offers an entry of a tab that is not visible', () => {
    expect(labels('launch', 'linux', SETTINGS_TABS.filter((tab) => tab !== 'General'))).not.toContain('Launch at login');
    expect(labels('recovery key', 'linux', ['Backup'])).toEqual(['Show recovery key…', 'Use a recovery key…']);
  });
});
