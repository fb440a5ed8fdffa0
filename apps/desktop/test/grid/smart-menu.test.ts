import { describe, expect, it, vi } from 'vitest';
import type { SmartCollection } from '@vondo/core/search/smart-collections';
import { ignoreApp, resolveIgnoredApp, smartMenuItems } from '../../src/grid/smart-menu.ts';
import type { SmartMenuHost } from '../../src/grid/smart-menu.ts';

const installed = [
  { name: 'Firefox Web Browser', identifier: 'firefox' },
  { name: 'Text Editor', identifier: 'org.gnome.TextEditor' },
];

const slack: SmartCollection = { id: 'app:Slack', label: 'Slack', description: 'Copied from Slack', kind: 'app', count: 2 };

function host(overrides: Partial<SmartMenuHost> = {}) {
  const notices: { message: string; timeoutMs?: number }[] = [];
  const base: SmartMenuHost = {
    clips: [
      { id: 'a', createdAt: '', pinned: false, sourceApp: 'Slack' },
      { id: 'b', createdAt: '', pinned: false, sourceApp: ' slack ' },
      { id: 'c', createdAt: '', pinned: false, sourceApp: 'Firefox' },
    ],
    ignoreRules: [],
    hidden: ['frequent'],
    editor: { installedApps: vi.fn(async () => installed), addIgnoreRule: vi.fn(async () => undefined) },
    removeClips: vi.fn(),
    leave: vi.fn(),
    setHidden: vi.fn(),
    notify: (message, timeoutMs) => notices.push(timeoutMs === undefined ? { message } : { message, timeoutMs }),
    ...overrides,
  };
  return { host: base, notices };
}

describe('smart collection menu', () => {
  it.each([
    ['firefox', { match: 'firefox', resolved: true }],
    [' text editor ', { match: 'org.gnome.TextEditor', resolved: true }],
    ['Slack', { match: 'Slack', resolved: false }],
  ])('resolves %j to %o', (name, expected) => {
    expect(resolveIgnoredApp(name, installed)).toEqual(expected);
  });

  it('still adds the rule for an application that is not installed, with the longer notice', async () => {
    const { host: menuHost, notices } = host({ editor: { installedApps: () => Promise.reject(new Error('no portal')), addIgnoreRule: vi.fn(async () => undefined) } });
    await ignoreApp(slack, 'Slack', menuHost);
    expect(menuHost.editor.addIgnoreRule).toHaveBeenCalledWith({ kind: 'app', match: 'Slack', label: 'Slack', action: 'ignore' });
    expect(notices).toEqual([{ message: expect.stringContaining('Vondo couldn’t confirm its app identifier'), timeoutMs: 6000 }]);

    const failing = host({ editor: { installedApps: async () => installed, addIgnoreRule: () => Promise.reject(new Error('')) } });
    await ignoreApp({ label: 'Firefox' }, 'firefox', failing.host);
    expect(failing.notices).toEqual([{ message: 'Could not add that rule' }]);
  });

  it('deletes the clips after leaving the view, and hides the collection', () => {
    const { host: menuHost } = host();
    const items = smartMenuItems(slack, menuHost);
    expect(items.map((item) => (item.kind === 'separator' ? '—' : item.label))).toEqual(['Delete 2 clips from Slack', 'Always ignore Slack', '—', 'Hide this smart collection']);
    const select = (label: string) => {
      const item = items.find((entry) => entry.kind === 'item' && entry.label === label);
      if (item?.kind === 'item') item.onSelect();
    };
    select('Delete 2 clips from Slack');
    expect(menuHost.leave).toHaveBeenCalledWith('app:Slack');
    expect(menuHost.removeClips).toHaveBeenCalledWith(['a', 'b']);
    select('Hide this smart collection');
    expect(menuHost.setHidden).toHaveBeenCalledWith(['frequent', 'app:Slack']);
  });
});
