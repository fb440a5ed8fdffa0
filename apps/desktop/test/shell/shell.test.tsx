// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { commitTone } from '../../src/shell/buttonFeedback.ts';
import { ErrorBoundary } from '../../src/shell/ErrorBoundary.tsx';
import { allowsContextMenu } from '../../src/shell/render.tsx';
import { ThemeProvider, useShell } from '../../src/shell/ShellContext.tsx';
import { provideSettingsSource } from '../../src/shell/settings-source.ts';
import { GlobalToastHost, showToast } from '../../src/shell/toast.tsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
  window.localStorage.clear();
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());

  it('a second toast replaces the first, and the first timer leaves it alone', () => {
    render(<GlobalToastHost />);
    act(() => showToast('Copied'));
    act(() => vi.advanceTimersByTime(2000));
    act(() => showToast('Pasted', 1000));
    expect(screen.getByRole('status').textContent).toBe('Pasted');
    act(() => vi.advanceTimersByTime(700)); // the first toast's 2600 ms have passed
    expect(screen.getByRole('status').textContent).toBe('Pasted');
    act(() => vi.advanceTimersByTime(300));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a timeout of 0 keeps the toast', () => {
    render(<GlobalToastHost />);
    act(() => showToast('Sync paused', 0));
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getByRole('status').className).toBe('global-toast');
  });
});

describe('presentation tracking', () => {
  async function tracking(windowPresented: () => Promise<boolean>) {
    vi.resetModules();
    let deliver: (payload: unknown) => void = () => undefined;
    const invoke = vi.fn((_command: string) => windowPresented());
    vi.stubGlobal('__VONDO_SHELL__', {
      label: 'main',
      invoke,
      listen: (_event: string, handler: (message: { payload: unknown }) => void) => {
        deliver = (payload) => handler({ payload });
        return () => undefined;
      },
    });
    const presence = await import('../../src/shell/presence.ts');
    presence.startPresenceTracking();
    return { presence, invoke, deliver: (payload: unknown) => deliver(payload) };
  }

  it('a "not presented" event during a query outweighs the query\'s late "presented"', async () => {
    let answer: (value: boolean) => void = () => undefined;
    const { presence, invoke, deliver } = await tracking(() => new Promise((resolve) => (answer = resolve)));
    expect(document.documentElement.dataset.presented).toBe('false');
    await vi.waitFor(() => expect(invoke.mock.calls[0]?.[0]).toBe('window_presented'));
    deliver(false);
    answer(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(presence.isPresented()).toBe(false);
    expect(document.documentElement.dataset.presented).toBe('false');

    const seen: boolean[] = [];
    presence.onPresenceChange((value) => seen.push(value));
    deliver(true);
    deliver(false);
    expect(seen).toEqual([true, false]);
  });

  it('a "presented" answer with no event meanwhile turns the page on', async () => {
    const { presence } = await tracking(async () => true);
    await vi.waitFor(() => expect(presence.isPresented()).toBe(true));
    expect(document.documentElement.dataset.presented).toBe('true');
  });
});

describe('error boundary', () => {
  it('shows the reload view with the message under Details, and writes the failure with its stack to the diagnostic log', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const invoke = vi.fn(async (_command: string, _args: unknown, _options?: unknown) => null);
    vi.stubGlobal('__VONDO_SHELL__', { invoke });
    function Broken(): never {
      throw new Error('clip grid exploded');
    }
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert').querySelector('h1')?.textContent).toBe('Vondo couldn’t draw this window');
    const reload = screen.getByRole('button', { name: 'Reload window' });
    expect(reload.getAttribute('data-variant')).toBe('primary');
    expect(screen.getByText('clip grid exploded').closest('details')?.open).toBe(false);
    const diagnostic = invoke.mock.calls.find(([command]) => command === 'log_capture_debug') as [string, { event: string; fields: Record<string, unknown> }] | undefined;
    expect(diagnostic?.[1].event).toBe('window.error');
    expect(diagnostic?.[1].fields).toMatchObject({ level: 'error', errorName: 'Error', errorText: 'clip grid exploded' });
    expect(String(diagnostic?.[1].fields.stack)).toContain('Broken');
    expect(String(diagnostic?.[1].fields.componentStack)).toContain('Broken');
    expect(invoke).toHaveBeenCalledWith('record_support_line', expect.objectContaining({ line: expect.stringContaining('window.error') }), undefined);
  });
});

describe('shell context', () => {
  function Probe() {
    const shell = useShell();
    return <output>{`${shell.theme} ${shell.themePreference} ${shell.platformName} ${shell.hotkey}`}</output>;
  }

  it('useShell needs its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useShell must be used within ThemeProvider');
  });

  it('a theme in the address outweighs the settings document, whose hotkey is still taken', async () => {
    window.history.replaceState(null, '', '/main.html?platform=linux&theme=dark');
    provideSettingsSource(async () => ({
      getSettingsSnapshot: () => ({ theme: 'light', hotkey: 'Super+Shift+C' }),
      subscribeSettings: () => () => undefined,
      updateSetting: async () => undefined,
    }));
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await vi.waitFor(() => expect(screen.getByRole('status', { hidden: true }).textContent).toBe('dark dark Linux Super+Shift+C'));
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.documentElement.dataset.platform).toBe('linux');
    expect(window.localStorage.getItem('vondo.hotkey')).toBe('Super+Shift+C');
    expect(window.localStorage.getItem('vondo.theme')).toBe('dark');
  });

  it("takes another window's theme at once, as the strip does when the main window's settings change it", async () => {
    window.history.replaceState(null, '', '/strip.html?platform=linux');
    window.localStorage.setItem('vondo.theme', 'light');
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await vi.waitFor(() => expect(document.documentElement.dataset.theme).toBe('light'));
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'vondo.theme', oldValue: 'light', newValue: 'dark' }));
    });
    expect(document.documentElement.dataset.theme).toBe('dark');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'vondo.theme', newValue: 'sepia' }));
    });
    expect(document.documentElement.dataset.theme).toBe('dark');
  });
});

describe('window behaviour', () => {
  it.each([
    ['<a href="#">link</a>', 'a', '', false],
    ['<a href="#">link</a>', 'a', 'some text', true],
    ['<a href="#">link</a>', 'a', '  \n', false],
    ['<input />', 'input', '', true],
    ['<textarea></textarea>', 'textarea', '', true],
    ['<div contenteditable="true"><b>x</b></div>', 'b', '', true],
    ['<div contenteditable="false"><b>x</b></div>', 'b', '', false],
  ])('the webview menu over %s (selection %j): %s', (html, selector, selection, allowed) => {
    document.body.innerHTML = html;
    expect(allowsContextMenu(document.querySelector(selector), selection)).toBe(allowed);
  });

  it.each([
    ['<button data-commit-feedback="state">Delete</button>', 'state'],
    ['<button>Delete clip</button>', 'danger'],
    ['<button aria-label="Copy to clipboard">⧉</button>', 'success'],
    ['<button title="Pause capture"></button>', 'state'],
    ['<button data-variant="primary">Continue</button>', 'success'],
    ['<button data-variant="danger">Leave</button>', 'danger'],
    ['<button>Continue</button>', null],
  ])('%s bursts %s', (html, tone) => {
    document.body.innerHTML = html;
    expect(commitTone(document.querySelector('button')!)).toBe(tone);
  });
});
