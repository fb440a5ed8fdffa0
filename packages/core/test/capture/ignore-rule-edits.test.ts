import { describe, expect, it } from 'vitest';
import {
  createIgnoreRuleEdits,
  freshInstallMark,
  type InstalledAppsProvider,
} from '../../src/capture/ignore-rule-edits.ts';
import { PATTERN_QUANTIFIED_GROUP_MESSAGE } from '../../src/capture/ignore-pattern.ts';
import type { IgnoreRule } from '../../src/capture/ignore-types.ts';
import { passwordManagerRules } from '../../src/capture/secret-apps.ts';

/** A settings document in memory that records every save. */
function harness(fresh: boolean, initial: IgnoreRule[] = []) {
  let rules: readonly IgnoreRule[] = initial;
  const saves: (readonly IgnoreRule[])[] = [];
  let next = 0;
  const edits = createIgnoreRuleEdits({
    settings: {
      ignoreRules: () => rules,
      async saveIgnoreRules(list) {
        rules = list;
        saves.push(list);
      },
    },
    freshInstall: freshInstallMark(fresh),
    newId: () => `0190-id-${++next}`,
  });
  return { edits, saves, rules: () => rules };
}

const apps = (...identifiers: string[]): InstalledAppsProvider => async () =>
  identifiers.map((identifier) => ({ name: identifier, identifier }));

describe('seeding on a fresh install', () => {
  it('stores one rule per installed password manager, once', async () => {
    const h = harness(true);
    await h.edits.seedIgnoreRules(apps('org.gnome.Calculator', 'org.keepassxc.KeePassXC'));
    const seeded = [{ id: 'ig_keepassxc', label: 'KeePassXC', match: 'org.keepassxc.*', kind: 'app', enabled: true }];
    expect(h.rules()).toEqual(seeded);
    await h.edits.seedIgnoreRules(apps('com.bitwarden.desktop'));
    expect(h.saves).toEqual([seeded]);
  });

  it('takes the mark before listing, so overlapping calls seed once', async () => {
    const h = harness(true);
    await Promise.all([h.edits.seedIgnoreRules(apps('keepassxc')), h.edits.seedIgnoreRules(apps('keepassxc'))]);
    expect(h.saves).toHaveLength(1);
  });

  it('does nothing once a settings document existed', async () => {
    const h = harness(false, [{ id: 'mine', label: 'x', match: 'x', kind: 'app', enabled: true }]);
    await h.edits.seedIgnoreRules(apps('org.keepassxc.KeePassXC'));
    expect(h.saves).toEqual([]);
  });

  it.each([
    ['a failing list', async () => Promise.reject(new Error('no bridge'))],
    ['a malformed list', async () => ({ apps: [] }) as never],
  ])('stores the empty list after %s', async (_name, provider) => {
    const h = harness(true);
    await h.edits.seedIgnoreRules(provider as InstalledAppsProvider);
    expect(h.saves).toEqual([[]]);
  });

  it('keeps table order and takes each manager’s first matching glob', () => {
    const rules = passwordManagerRules([
      { name: 'Enpass', identifier: 'in.sinew.Enpass-Desktop' },
      { name: '1Password', identifier: '1password' },
      { name: 'Bitwarden', identifier: 'com.bitwarden.desktop' },
      { name: 'Authenticator', identifier: 'com.google.android.apps.authenticator2' },
    ]);
    expect(rules.map((r) => [r.id, r.match])).toEqual([
      ['ig_1password', '1password'],
      ['ig_bitwarden', 'com.bitwarden.*'],
      ['ig_enpass', 'in.sinew.enpass*'],
      ['ig_authenticator', 'com.google.android.apps.authenticator2'],
    ]);
  });
});

describe('rule edits', () => {
  it('appends a new enabled rule with a fresh id, leaving globs unchecked', async () => {
    const h = harness(false);
    await h.edits.addIgnoreRule({ kind: 'app', match: '[weird', label: 'Chat', action: 'expire', expireMinutes: 60 });
    await h.edits.addIgnoreRule({ kind: 'pattern', match: '^PIN \\d{4}$', label: '^PIN \\d{4}$' });
    expect(h.rules()).toEqual([
      { id: '0190-id-1', label: 'Chat', match: '[weird', kind: 'app', enabled: true, action: 'expire', expireMinutes: 60 },
      { id: '0190-id-2', label: '^PIN \\d{4}$', match: '^PIN \\d{4}$', kind: 'pattern', enabled: true },
    ]);
  });

  it('refuses an invalid pattern with its message and saves nothing', async () => {
    const h = harness(false);
    await expect(h.edits.addIgnoreRule({ kind: 'pattern', match: '(a+)+', label: 'x' })).rejects.toThrow(
      PATTERN_QUANTIFIED_GROUP_MESSAGE,
    );
    expect(h.saves).toEqual([]);
  });

  it('toggles and removes only the named rule', async () => {
    const a: IgnoreRule = { id: 'a', label: 'A', match: 'a', kind: 'app', enabled: true };
    const b: IgnoreRule = { id: 'b', label: 'B', match: 'b.com', kind: 'domain', enabled: true };
    const h = harness(false, [a, b]);
    await h.edits.toggleIgnoreRule('b');
    expect(h.rules()).toEqual([a, { ...b, enabled: false }]);
    await h.edits.toggleIgnoreRule('b');
    expect(h.rules()).toEqual([a, b]);
    await h.edits.removeIgnoreRule('a');
    expect(h.rules()).toEqual([b]);
  });
});
