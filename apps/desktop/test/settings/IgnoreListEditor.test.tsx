// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { IgnoreRule, InstalledApp, NewIgnoreRule } from '@vondo/core';
import { IgnoreListEditor } from '../../src/settings/IgnoreListEditor';

afterEach(cleanup);

const APPS: InstalledApp[] = [
  { name: 'Firefox', identifier: 'org.mozilla.firefox' },
  { name: 'Slack', identifier: 'com.slack.Slack' },
  { name: '', identifier: 'org.example.nameless' },
];

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(rules: IgnoreRule[] = [], overrides: { onAddRule?: (rule: NewIgnoreRule) => Promise<void> } = {}) {
  const props = {
    rules,
    onAddRule: vi.fn(overrides.onAddRule ?? (async () => {})),
    onToggleRule: vi.fn(),
    onRemoveRule: vi.fn(),
    listInstalledApps: vi.fn(async () => APPS),
  };
  render(<IgnoreListEditor {...props} />);
  return props;
}

const openForm = () => fireEvent.click(screen.getByRole('button', { name: 'Add rule' }));
const appOptions = () => within(screen.getByRole('listbox', { name: 'Installed apps' })).getAllByRole('option');
const hint = (text: string) => screen.getByText(text, { selector: 'p' });

describe('IgnoreListEditor list', () => {
  it('explains the built-in protection when there are no rules', () => {
    setup();
    expect(screen.getByText('No custom rules. Known password managers are always blocked, even with an empty list.')).toBeTruthy();
  });

  it('shows each rule with its summary, switch and remove button', () => {
    const props = setup([
      { id: 'a', label: 'KeePassXC', match: 'org.keepassxc.*', kind: 'app', enabled: true },
      { id: 'b', label: '', match: '*.bank.example', kind: 'domain', enabled: false },
      { id: 'c', label: 'Chat', match: 'com.chat.*', kind: 'app', enabled: true, action: 'local-only' },
    ]);
    expect(screen.getByText('app · org.keepassxc.* · ignore')).toBeTruthy();
    expect(screen.getByText('domain · *.bank.example')).toBeTruthy();
    expect(screen.getByText('app · com.chat.* · local-only')).toBeTruthy();

    const on = screen.getByRole('switch', { name: 'Disable KeePassXC ignore rule' });
    expect(on.getAttribute('aria-checked')).toBe('true');
    const off = screen.getByRole('switch', { name: 'Enable *.bank.example ignore rule' });
    expect(off.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(off);
    expect(props.onToggleRule).toHaveBeenCalledWith('b');

    fireEvent.click(screen.getAllByRole('button', { name: 'Remove rule' })[2]!);
    expect(props.onRemoveRule).toHaveBeenCalledWith('c');
  });
});

describe('IgnoreListEditor form', () => {
  it('adds a typed pattern rule and closes', async () => {
    const props = setup();
    openForm();
    fireEvent.change(screen.getByRole('combobox', { name: 'Ignore rule type' }), { target: { value: 'pattern' } });
    expect(screen.queryByRole('combobox', { name: 'Ignore rule action' })).toBeNull();
    hint("Regular expression matched against the clip's text.");
    const add = screen.getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    const entry = screen.getByRole('textbox', { name: 'Match' });
    expect(entry.getAttribute('placeholder')).toBe('sk_live_[0-9a-zA-Z]{24}');

    fireEvent.change(entry, { target: { value: '   ' } });
    expect(add.disabled).toBe(true);
    fireEvent.change(entry, { target: { value: '  ^PIN \\d{4}  ' } });
    expect(add.disabled).toBe(false);
    await act(async () => fireEvent.click(add));

    expect(props.onAddRule).toHaveBeenCalledWith({ kind: 'pattern', match: '^PIN \\d{4}', label: '^PIN \\d{4}', action: 'ignore' });
    expect(screen.queryByRole('form', { name: 'New ignore rule' })).toBeNull();
  });

  it('shows the refusal sentence and keeps the form when the rule is refused', async () => {
    setup([], { onAddRule: async () => Promise.reject(new Error('Quantified groups are not supported in ignore patterns.')) });
    openForm();
    fireEvent.change(screen.getByRole('combobox', { name: 'Ignore rule type' }), { target: { value: 'pattern' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Match' }), { target: { value: '(a+)+' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add' })));
    expect(screen.getByRole('alert').textContent).toBe(
      'That pattern is invalid or can take too long. Lookarounds, backreferences, and repeated groups are disabled.',
    );
    expect(screen.getByRole('form', { name: 'New ignore rule' })).toBeTruthy();
  });

  it('adds an app rule typed by hand with an expiry and a label', async () => {
    const props = setup();
    openForm();
    fireEvent.click(screen.getByRole('button', { name: 'Enter identifier manually' }));
    hint('Bundle id or executable, e.g. com.1password.1password or slack.exe. * and ? wildcards allowed.');
    fireEvent.change(screen.getByRole('combobox', { name: 'Ignore rule action' }), { target: { value: 'expire' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Label (optional)' }), { target: { value: ' Chat ' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Match' }), { target: { value: 'slack.exe' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add' })));
    expect(props.onAddRule).toHaveBeenCalledWith({
      kind: 'app',
      match: 'slack.exe',
      label: 'Chat',
      action: 'expire',
      expireMinutes: 60,
    });
  });

  it('clears the entry when switching between the picker and typing', () => {
    setup();
    openForm();
    fireEvent.click(screen.getByRole('button', { name: 'Enter identifier manually' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Match' }), { target: { value: 'x.y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Choose installed app' }));
    fireEvent.click(screen.getByRole('button', { name: 'Enter identifier manually' }));
    expect((screen.getByRole('textbox', { name: 'Match' }) as HTMLInputElement).value).toBe('');
  });
});

describe('installed app picker', () => {
  it('loads once, filters by name and identifier, and chooses an app', async () => {
    const props = setup();
    openForm();
    hint('Choose an app and Vondo will use its exact system identifier.');
    expect(screen.queryByRole('textbox', { name: 'Label (optional)' })).toBeNull();
    const picker = screen.getByRole('combobox', { name: 'Choose an installed app' }) as HTMLInputElement;

    await act(async () => fireEvent.focus(picker));
    expect(appOptions()).toHaveLength(3);
    expect(appOptions()[2]!.textContent).toBe('Aorg.example.nameless'); // "A" badge for no name

    fireEvent.change(picker, { target: { value: 'SLACK' } });
    const options = appOptions();
    expect(options.map((o) => o.textContent)).toEqual(['SSlackcom.slack.Slack']);
    fireEvent.click(options[0]!);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(picker.value).toBe('Slack');

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add' })));
    expect(props.onAddRule).toHaveBeenCalledWith({ kind: 'app', match: 'com.slack.Slack', label: 'Slack', action: 'ignore' });
    expect(props.listInstalledApps).toHaveBeenCalledTimes(1);
  });

  it('says it is searching while loading and when nothing matches; Escape closes', async () => {
    const pending = deferred<InstalledApp[]>();
    const props = setup();
    props.listInstalledApps.mockImplementation(() => pending.promise);
    openForm();
    const picker = screen.getByRole('combobox', { name: 'Choose an installed app' });
    fireEvent.focus(picker);
    expect(picker.getAttribute('placeholder')).toBe('Finding installed apps…');
    expect(screen.getByRole('status').textContent).toBe('Finding apps on this device…');

    await act(async () => pending.resolve(APPS));
    expect(picker.getAttribute('placeholder')).toBe('Search installed apps…');
    fireEvent.change(picker, { target: { value: 'zzz' } });
    expect(screen.getByRole('status').textContent).toBe('No installed app matches “zzz”.');

    fireEvent.keyDown(picker, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('reports a failed list and closes on a press outside', async () => {
    const props = setup();
    props.listInstalledApps.mockImplementation(async () => Promise.reject(new Error('no bridge')));
    openForm();
    await act(async () => fireEvent.focus(screen.getByRole('combobox', { name: 'Choose an installed app' })));
    expect(screen.getByRole('status').textContent).toBe('Installed apps couldn’t be loaded.');
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('picks with the arrow keys and Enter', async () => {
    const props = setup();
    openForm();
    const picker = screen.getByRole('combobox', { name: 'Choose an installed app' });
    await act(async () => fireEvent.focus(picker));
    fireEvent.keyDown(picker, { key: 'ArrowDown' });
    fireEvent.keyDown(picker, { key: 'Enter' });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add' })));
    expect(props.onAddRule).toHaveBeenCalledWith(expect.objectContaining({ match: 'com.slack.Slack', label: 'Slack' }));
  });
});
