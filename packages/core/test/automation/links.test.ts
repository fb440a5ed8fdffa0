import { describe, expect, it } from 'vitest';
import {
  AUTOMATION_ID_PATTERN,
  automationNeedsConfirmation,
  parseAutomationUrl,
  parseLegacyAutomationUrl,
  readActivationLink,
  type AutomationPermission,
} from '../../src/automation/links.ts';

const ALL: AutomationPermission[] = ['navigation', 'capture-control', 'clipboard-read', 'clipboard-write', 'sync-control'];
const id129 = 'a'.repeat(129);
const id128 = 'a'.repeat(128);

describe('parseAutomationUrl', () => {
  it.each([
    ['vondo://v1/search?q=' + 'x'.repeat(600), { kind: 'search', query: 'x'.repeat(500), permission: 'navigation' }],
    ['vondo://v1/search', { kind: 'search', query: '' }],
    ['vondo://v1/search?q=%F0%9F%98%80' + 'y'.repeat(600), { kind: 'search', query: '😀' + 'y'.repeat(499) }],
    ['vondo://v1/clip/' + id128, { kind: 'clip', id: id128 }],
    ['vondo://v1/collection/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b', { kind: 'collection', id: '0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b' }],
    ['vondo://v1/view/l%61test', { kind: 'view', view: 'latest' }],
    ['vondo://v1//view//snippets/extra', { kind: 'view', view: 'snippets' }],
    ['vondo://v1/view/settings', { kind: 'view', view: 'settings' }],
    ['vondo://v1/action/pause', { kind: 'pause', permission: 'capture-control' }],
    ['vondo://v1/action/resume', { kind: 'resume', permission: 'capture-control' }],
    ['vondo://v1/action/save-clioboard', { kind: 'save-clipboard', permission: 'clipboard-read' }],
    ['vondo://v1/action/copy-latest', { kind: 'copy-latest', permission: 'clipboard-write' }],
    ['vondo://v1/action/copy-clip?id=abc:1', { kind: 'copy-clip', id: 'abc:1', permission: 'clipboard-write' }],
    ['vondo://v1/action/paste-plain', { kind: 'paste-plain', permission: 'clipboard-write' }],
    ['vondo://v1/action/retry-sync', { kind: 'retry-sync', permission: 'sync-control' }],
  ])('%s is read', (url, expected) => {
    const result = parseAutomationUrl(url, ALL);
    expect(result).toMatchObject({ valid: true, action: { version: 1, ...expected } });
  });

  it.each([
    ['not a url', 'invalid_url', 'The automation URL is malformed.'],
    ['https://v1/search?q=a', 'invalid_url', 'Automation URLs must use vondo://.'],
    ['vondo://v1/view/%E0%A4%A', 'invalid_url', 'The automation URL contains invalid escaping.'],
    ['vondo://v2/search?q=a', 'unsupported_version', 'Use vondo://v1/…'],
    ['vondo://search?q=a', 'unsupported_version', 'Use vondo://v1/…'],
    ['vondo://v1/clip/' + id129, 'invalid_argument', 'The identifier is invalid.'],
    ['vondo://v1/clip/-starts-with-dash', 'invalid_argument', 'The identifier is invalid.'],
    ['vondo://v1/collection/a%20b', 'invalid_argument', 'The identifier is invalid.'],
    ['vondo://v1/action/copy-clip', 'invalid_argument', 'The identifier is invalid.'],
    ['vondo://v1/action/copy-clip?id=a/b', 'invalid_argument', 'The identifier is invalid.'],
    ['vondo://v1/clip', 'unknown_action', 'That automation action is not supported.'],
    ['vondo://v1/view/inbox', 'unknown_action', 'That automation action is not supported.'],
    ['vondo://v1/action/toString', 'unknown_action', 'That automation action is not supported.'],
    ['vondo://v1/action/delete-all', 'unknown_action', 'That automation action is not supported.'],
    ['vondo://v1', 'unknown_action', 'That automation action is not supported.'],
  ])('%s is refused with %s', (url, code, message) => {
    expect(parseAutomationUrl(url, ALL)).toEqual({ valid: false, code, message });
  });

  it('refuses what the caller may not do, naming the permission; the default is navigation only', () => {
    expect(parseAutomationUrl('vondo://v1/action/save-clioboard')).toEqual({
      valid: false,
      code: 'permission_denied',
      message: 'This caller lacks clipboard-read permission.',
    });
    expect(parseAutomationUrl('vondo://v1/action/retry-sync', ['navigation', 'clipboard-write'])).toMatchObject({
      code: 'permission_denied',
      message: 'This caller lacks sync-control permission.',
    });
    expect(parseAutomationUrl('vondo://v1/search?q=a').valid).toBe(true);
  });

  it('never throws on input that is not text', () => {
    expect(parseAutomationUrl(undefined as unknown as string)).toMatchObject({ code: 'invalid_url' });
  });

  it('the identifier pattern admits version-7 ids and nothing with a path in it', () => {
    expect(AUTOMATION_ID_PATTERN.test('0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b')).toBe(true);
    expect(AUTOMATION_ID_PATTERN.test('../etc')).toBe(false);
    expect(AUTOMATION_ID_PATTERN.test('a\nb')).toBe(false);
  });
});

describe('older unversioned links', () => {
  it.each([
    ['vondo://search?q=a', { kind: 'search', query: 'a' }],
    ['vondo://clips/any%20id', { kind: 'clip', id: 'any id' }],
    ['vondo://collection/c1', { kind: 'collection', id: 'c1' }],
    ['vondo://latest', { kind: 'view', view: 'latest' }],
    ['vondo://settings', { kind: 'view', view: 'settings' }],
    ['vondo://pair', { kind: 'pairing' }],
    ['vondo://send', { kind: 'transfers' }],
    ['vondo://action/pause', { kind: 'pause', permission: 'capture-control' }],
    ['vondo://action/paste-plain', { kind: 'paste-plain', permission: 'clipboard-write' }],
    ['vondo://action/retry-sync', { kind: 'retry-sync', permission: 'sync-control' }],
  ])('%s is read', (url, expected) => {
    expect(parseLegacyAutomationUrl(url)).toMatchObject(expected);
  });

  it.each(['vondo://action/copy-latest', 'vondo://action/save-clipboard', 'vondo://clip', 'vondo://search/x',
    'vondo://clip/%E0%A4%A', 'https://search?q=a', 'vondo:///latest', 'vondo://action/constructor'])(
    '%s does nothing',
    (url) => {
      expect(parseLegacyAutomationUrl(url)).toBeNull();
    },
  );
});

describe('readActivationLink', () => {
  it('falls back to the older grammar and keeps each action’s permission for the confirmation', () => {
    const legacy = readActivationLink('vondo://search?q=a');
    expect(legacy.action).toMatchObject({ kind: 'search', query: 'a' });
    expect(automationNeedsConfirmation(legacy.action!)).toBe(false);
    for (const url of ['vondo://v1/action/paste-plain', 'vondo://action/paste-plain', 'vondo://action/pause',
      'vondo://v1/action/copy-clip?id=c1', 'vondo://v1/action/retry-sync']) {
      const read = readActivationLink(url);
      expect(read.action, url).not.toBeNull();
      expect(automationNeedsConfirmation(read.action!), url).toBe(true);
    }
  });

  it('refuses clipboard reads in the main window', () => {
    expect(readActivationLink('vondo://v1/action/save-clipboard')).toEqual({
      action: null,
      refusal: { valid: false, code: 'permission_denied', message: 'This caller lacks clipboard-read permission.' },
    });
  });
});
