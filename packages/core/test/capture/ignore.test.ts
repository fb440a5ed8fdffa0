import { beforeAll, describe, expect, it } from 'vitest';
import { classifyContent } from '../../src/capture/classify.ts';
import { globMatch } from '../../src/capture/glob.ts';
import {
  IGNORE_PATTERN_MAX_INPUT,
  PATTERN_LENGTH_MESSAGE,
  PATTERN_LOOKAROUND_MESSAGE,
  PATTERN_QUANTIFIED_GROUP_MESSAGE,
  loadIgnorePatternEngine,
  matchesIgnorePattern,
  validateIgnorePattern,
} from '../../src/capture/ignore-pattern.ts';
import { evaluateIgnoreRules, findAppRule, ruleMatches } from '../../src/capture/ignore-rules.ts';
import type { IgnoreRule } from '../../src/capture/ignore-types.ts';
import { appIdentifierKey, isKnownSecretApp } from '../../src/capture/secret-apps.ts';
import { appRuleEffect, isSensitiveCapture } from '../../src/capture/sensitivity.ts';

beforeAll(() => loadIgnorePatternEngine());

const rule = (id: string, kind: IgnoreRule['kind'], match: string, extra: Partial<IgnoreRule> = {}): IgnoreRule => ({
  id,
  label: match,
  match,
  kind,
  enabled: true,
  ...extra,
});

describe('globMatch', () => {
  it.each([
    ['com.1password.*', 'com.1password.1password', true],
    ['COM.1PASSWORD.*', 'com.1Password.7', true],
    ['1password*.exe', '1Password-beta.exe', true],
    ['*.example.com', 'a.b.example.com', true],
    ['*.example.com', 'example.com', false],
    ['*', '', true],
    ['?', '', false],
    ['sl?ck', 'slack', true],
    ['slack', 'slack.exe', false], // the whole value must be covered
    ['a*b*c*d', 'a' + 'b'.repeat(5000) + 'c', false],
    ['.*', 'x', false], // other characters stand for themselves
  ])('%j against %j is %s', (glob, value, expected) => {
    expect(globMatch(glob, value)).toBe(expected);
  });
});

describe('known secret applications', () => {
  it.each([
    ['Org.KeePassXC.KeePassXC', true],
    ['/usr/share/applications/org.keepassxc.KeePassXC.desktop', true],
    ['file:///usr/bin/keepassxc', true],
    ['com.example.bitwarden', true], // ends in "." and a built-in name
    ['bitwarden.helper', true], // begins with a built-in name and "."
    ['C:\\Program Files\\Bitwarden\\Bitwarden.exe', true],
    ['android-app://com.x8bit.bitwarden', true],
    ['/Applications/1Password.app', true],
    ['me.proton.android.pass', true],
    ['bitwardenish', false],
    ['org.gnome.TextEditor', false],
    ['  ', false],
  ])('%j is %s', (identifier, expected) => {
    expect(isKnownSecretApp(identifier)).toBe(expected);
  });

  it('turns identifiers into comparable keys', () => {
    expect(appIdentifierKey(' FILE:///opt/apps/Foo.Desktop ')).toBe('foo');
  });
});

describe('evaluateIgnoreRules', () => {
  const content = 'hello';

  it('refuses concealed, then transient, then known secret apps, whatever the rules', () => {
    expect(evaluateIgnoreRules({ content, concealed: true, transient: true }, [])).toEqual({ ignored: true, reason: 'concealed' });
    expect(evaluateIgnoreRules({ content, transient: true }, [])).toEqual({ ignored: true, reason: 'transient' });
    const disabled = [rule('r1', 'app', 'org.keepassxc.*', { enabled: false })];
    expect(evaluateIgnoreRules({ content, sourceApp: 'org.KeePassXC.KeePassXC' }, disabled)).toEqual({
      ignored: true,
      reason: 'known-secret-app',
    });
  });

  it('refuses by an enabled app rule only', () => {
    const off = rule('r1', 'app', 'com.slack.*', { enabled: false });
    expect(evaluateIgnoreRules({ content, sourceApp: 'com.slack.Slack' }, [off])).toEqual({ ignored: false });
    const on = { ...off, enabled: true };
    expect(evaluateIgnoreRules({ content, sourceApp: 'com.slack.Slack' }, [on])).toEqual({ ignored: true, reason: 'rule', ruleId: 'r1' });
  });

  it('finds an "ignore" app rule behind a "local-only" one for the same app', () => {
    const rules = [rule('local', 'app', 'org.gnome.*', { action: 'local-only' }), rule('ignore', 'app', 'org.gnome.Terminal')];
    expect(evaluateIgnoreRules({ content, sourceApp: 'org.gnome.Terminal' }, rules)).toEqual({
      ignored: true,
      reason: 'rule',
      ruleId: 'ignore',
    });
    expect(findAppRule('org.gnome.Terminal', rules)?.id).toBe('local');
  });

  it('matches domain rules against a link host only', () => {
    const rules = [rule('bank', 'domain', '*.bank.example')];
    expect(evaluateIgnoreRules({ content, domain: 'login.bank.example' }, rules)).toMatchObject({ ruleId: 'bank' });
    expect(evaluateIgnoreRules({ content, domain: 'bank.example' }, rules)).toEqual({ ignored: false });
    expect(evaluateIgnoreRules({ content: 'login.bank.example', domain: null }, rules)).toEqual({ ignored: false });
  });

  it('searches patterns in the first 65,536 characters only', () => {
    const rules = [rule('digits', 'pattern', '\\d')];
    const seen = 'x'.repeat(IGNORE_PATTERN_MAX_INPUT - 1) + '7';
    const unseen = 'x'.repeat(IGNORE_PATTERN_MAX_INPUT) + '7';
    expect(evaluateIgnoreRules({ content: seen }, rules)).toMatchObject({ ignored: true, ruleId: 'digits' });
    expect(evaluateIgnoreRules({ content: unseen }, rules)).toEqual({ ignored: false });
  });

  it('lets a stored pattern that is no longer accepted match nothing, without failing', () => {
    expect(ruleMatches(rule('old', 'pattern', '(a+)+'), { content: 'aaaa' })).toBe(false);
    expect(ruleMatches(rule('bad', 'pattern', '(unclosed'), { content: '(unclosed' })).toBe(false);
    expect(ruleMatches({ ...rule('odd', 'pattern', 'a'), kind: 'other' as IgnoreRule['kind'] }, { content: 'a' })).toBe(false);
  });
});

describe('ignore patterns', () => {
  it.each([
    ['', PATTERN_LENGTH_MESSAGE],
    ['a'.repeat(257), PATTERN_LENGTH_MESSAGE],
    ['(a)\\1', PATTERN_LOOKAROUND_MESSAGE],
    ['(?<name>a)\\k<name>', PATTERN_LOOKAROUND_MESSAGE],
    ['(?<name>x)', PATTERN_LOOKAROUND_MESSAGE],
    ['a(?=b)', PATTERN_LOOKAROUND_MESSAGE],
    ['a(?!b)', PATTERN_LOOKAROUND_MESSAGE],
    ['(?<=a)b', PATTERN_LOOKAROUND_MESSAGE],
    ['(a+)+', PATTERN_QUANTIFIED_GROUP_MESSAGE],
    ['(ab)*', PATTERN_QUANTIFIED_GROUP_MESSAGE],
    ['(?:ab){2,}', PATTERN_QUANTIFIED_GROUP_MESSAGE],
    ['(ab)?', PATTERN_QUANTIFIED_GROUP_MESSAGE],
    ['(unclosed', 'Invalid regular expression: /(unclosed/: Unterminated group'],
    ['[z-a]', 'Invalid regular expression: /[z-a]/: Range out of order in character class'],
  ])('%j is refused', (pattern, message) => {
    expect(() => validateIgnorePattern(pattern)).toThrow(message);
    expect(() => matchesIgnorePattern(pattern, 'x')).toThrow(message);
  });

  it.each([
    ['sk_live_[0-9a-zA-Z]{24}', `key sk_live_${'a1'.repeat(12)}`, true],
    ['^Invoice', 'Invoice 12', true],
    ['^Invoice', 'An Invoice', false],
    ['secret', 'SECRET', false], // case-sensitive
    ['a'.repeat(256), 'a'.repeat(256), true],
    ['(?:ab)c', 'xabc', true],
  ])('%j against %j is %s', (pattern, text, expected) => {
    expect(() => validateIgnorePattern(pattern)).not.toThrow();
    expect(matchesIgnorePattern(pattern, text)).toBe(expected);
  });

  // A nested repeated group slips past the group check; the linear-time engine still answers at
  // once where a backtracking engine would run for ages on the non-matching variants.
  it.each([
    ['((a+)b?)+', true],
    ['((a+)b?)+c', false],
    ['((a|a))*c', false],
    ['a*a*a*a*a*a*c', false],
  ])('runs the runaway pattern %j over 64 KB of "a"', (pattern, expected) => {
    const text = 'a'.repeat(IGNORE_PATTERN_MAX_INPUT);
    expect(matchesIgnorePattern(pattern, text)).toBe(expected);
    expect(evaluateIgnoreRules({ content: text }, [rule('p', 'pattern', pattern)]).ignored).toBe(expected);
  });
});

describe('application rule effects and sensitivity', () => {
  const created = '2025-01-01T10:00:00.000Z';

  it('uses only the first matching app rule: "sensitive" before "expire" conceals and does not expire', () => {
    const rules = [rule('s', 'app', 'com.chat.*', { action: 'sensitive' }), rule('e', 'app', 'com.chat.app', { action: 'expire' })];
    const appRule = findAppRule('com.chat.app', rules);
    expect(appRuleEffect(appRule, created)).toEqual({ localOnly: false, sensitive: true, ephemeral: false });
    expect(evaluateIgnoreRules({ content: 'x', sourceApp: 'com.chat.app' }, rules)).toEqual({ ignored: false });
    expect(isSensitiveCapture(classifyContent({ content: 'hello' }), appRule)).toBe(true);
  });

  it.each([
    [{ action: 'expire' }, '2025-01-01T11:00:00.000Z'],
    [{ action: 'expire', expireMinutes: 5 }, '2025-01-01T10:05:00.000Z'],
    [{ action: 'expire', expireMinutes: 0 }, '2025-01-01T10:01:00.000Z'], // never less than a minute
  ] as const)('expires %j at %s', (extra, expiresAt) => {
    expect(appRuleEffect(rule('e', 'app', 'x', extra), created)).toEqual({
      localOnly: false,
      sensitive: false,
      ephemeral: true,
      expiresAt,
    });
  });

  it('keeps a "local-only" clip on this device', () => {
    expect(appRuleEffect(rule('l', 'app', 'x', { action: 'local-only' }), created)).toMatchObject({ localOnly: true });
    expect(appRuleEffect(undefined, created)).toEqual({ localOnly: false, sensitive: false, ephemeral: false });
  });

  it('conceals a capture classified as an API token', () => {
    const classification = classifyContent({ content: 'AKIAIOSFODNN7EXAMPLE' });
    expect(classification).toMatchObject({ type: 'password', sensitiveReason: 'api-token', sensitivity: 'high' });
    expect(isSensitiveCapture(classification, undefined)).toBe(true);
    expect(isSensitiveCapture(classifyContent({ content: 'hello' }), undefined)).toBe(false);
  });
});
