// @vitest-environment jsdom
// The first-run flow over back-end and library answers the test gives it.
import type { ReactNode } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { SETTINGS_DEFAULTS } from '@vondo/core/settings/document';
import { Snapshot } from '@vondo/core/library/snapshot';
import { LibraryProvider } from '../../src/library/LibraryContext.tsx';
import type { LibraryRepository } from '../../src/library/types.ts';
import { ThemeProvider } from '../../src/shell/ShellContext.tsx';
import { Onboarding } from '../../src/onboarding/Onboarding.tsx';
import type { OnboardingProps } from '../../src/onboarding/Onboarding.tsx';
import type { OnboardingServices, PairingReport } from '../../src/onboarding/services.ts';

beforeAll(() => window.history.replaceState(null, '', '/main.html?platform=linux'));
afterEach(cleanup);

const LINUX_X11 = { sessionType: 'x11', syntheticPaste: { available: true }, tray: { available: true } };

function fakeServices(overrides: Partial<OnboardingServices> = {}) {
  const pairing = new Set<(report: PairingReport) => void>();
  const services = {
    capabilities: vi.fn(async () => LINUX_X11 as Record<string, unknown>),
    gnomeStripShortcut: vi.fn(async () => ({ offered: false, installed: null })),
    installGnomeStripShortcut: vi.fn(async (accelerator: string) => accelerator as unknown),
    autostartEnabled: vi.fn(async () => false),
    setAutostart: vi.fn(async (enabled: boolean) => enabled),
    accessibilityGranted: vi.fn(async () => true),
    requestAccessibility: vi.fn(async () => true as unknown),
    modelStatus: vi.fn(async () => ({ installed: false, requiredFiles: 8, downloadable: true })),
    ensureModels: vi.fn(async () => undefined as unknown),
    onPairing: vi.fn((listener: (report: PairingReport) => void) => {
      pairing.add(listener);
      return () => pairing.delete(listener);
    }),
    startPairing: vi.fn(async () => ({ code: 'KT4-Q9', pin: '123456', link: 'vondo://pair?c=KT4-Q9', lanOnly: false })),
    joinPairing: vi.fn(async () => undefined as unknown),
    cancelPairing: vi.fn(),
    copyText: vi.fn(async () => undefined),
    ...overrides,
  } satisfies OnboardingServices;
  const report = (value: PairingReport) => act(() => pairing.forEach((listener) => listener(value)));
  return { services, report };
}

function library(): LibraryRepository {
  const settings = new Snapshot({ ...SETTINGS_DEFAULTS, hotkey: 'CmdOrCtrl+Alt+V' });
  return { settings: { subscribe: settings.subscribe, snapshot: settings.get } } as unknown as LibraryRepository;
}

async function show(props: Partial<OnboardingProps> & { services: OnboardingServices }) {
  const onDone = vi.fn();
  const onStepChange = vi.fn();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <ThemeProvider>
      <LibraryProvider repository={library()}>{children}</LibraryProvider>
    </ThemeProvider>
  );
  const view = render(<Onboarding onDone={onDone} onStepChange={onStepChange} {...props} />, { wrapper });
  await act(async () => undefined);
  return { ...view, onDone, onStepChange };
}

const press = async (name: string | RegExp) => {
  await act(async () => fireEvent.click(screen.getByRole('button', { name })));
};
const dots = (container: HTMLElement) => [...container.querySelectorAll('.onboarding-dot')].map((dot) => (dot as HTMLElement).dataset.current === 'true');
const stepOf = (container: HTMLElement) => container.querySelector<HTMLElement>('.onboarding')?.dataset.step;

describe('moving through the flow', () => {
  it('goes forward from the welcome, retraces with Back, moves the dots and the focus, and finishes', async () => {
    const { services } = fakeServices();
    const { container, onStepChange, onDone } = await show({ services });
    expect(dots(container)).toEqual([true, false, false, false, false]);
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    expect(document.activeElement?.textContent).toBe('Get started');

    await press('Get started');
    expect(stepOf(container)).toBe('how');
    expect(document.activeElement?.textContent).toBe('Continue');
    await press('Back');
    expect(stepOf(container)).toBe('welcome');
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();

    await press('Get started');
    await press('Continue');
    await press('Continue');
    expect(stepOf(container)).toBe('models');
    expect(dots(container)).toEqual([false, false, false, true, false]);
    await press('Skip for now');
    expect(stepOf(container)).toBe('pairing');
    expect(onStepChange.mock.calls.map(([step]) => step)).toEqual(['how', 'welcome', 'how', 'permissions', 'models', 'pairing']);
    await press('Skip for now');
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('skips the whole setup from the welcome', async () => {
    const { services } = fakeServices();
    const { onDone, onStepChange } = await show({ services });
    await press('Skip setup');
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onStepChange).not.toHaveBeenCalled();
  });

  it('resumed at the models, Back leads to the permissions although nothing was come through', async () => {
    const { services } = fakeServices();
    const { container, onStepChange } = await show({ services, initialStep: 'models', showProgress: true });
    await press('Back');
    expect(stepOf(container)).toBe('permissions');
    expect(onStepChange).toHaveBeenLastCalledWith('permissions');
    await press('Back');
    expect(stepOf(container)).toBe('how');
  });

  it('opened at the pairing on request shows no dots and no Back, and leaving it cancels the pairing', async () => {
    const { services } = fakeServices();
    const { container, onDone, unmount } = await show({ services, initialStep: 'pairing' });
    expect(container.querySelector('.onboarding-progress')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    await press('Create pairing code');
    await press('Done');
    expect(onDone).toHaveBeenCalledTimes(1);
    unmount();
    expect(services.cancelPairing).toHaveBeenCalledTimes(1);
  });

  it('opened at the models on request, Back appears only after moving on', async () => {
    const { services } = fakeServices();
    const { container } = await show({ services, initialStep: 'models' });
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    await press('Skip for now');
    await press('Back');
    expect(stepOf(container)).toBe('models');
  });
});

describe('how it works', () => {
  it.each([
    ['X11 with a tray', LINUX_X11, 'Pick a clip, and it pastes straight into what you were typing.', 'Lives in the system tray. Closing this window won’t quit it.'],
    [
      'Wayland without synthetic paste or tray',
      { sessionType: 'wayland', syntheticPaste: { available: false }, tray: { available: false } },
      "Pick a clip and it's copied, ready to paste with Ctrl+V.",
      'Closing this window won’t quit it. Reopen it from your apps.',
    ],
    ['a report that could not be read', null, 'Pick a clip, and it pastes straight into what you were typing.', 'Lives in the system tray. Closing this window won’t quit it.'],
  ])('%s', async (_case, report, pasteText, trayText) => {
    const { services } = fakeServices({ capabilities: vi.fn(async () => (report === null ? Promise.reject(new Error('no bus')) : report)) });
    await show({ services, initialStep: 'how' });
    expect(screen.getByRole('img', { name: 'Ctrl+Alt+V' }).textContent).toBe('CtrlAltV');
    expect(screen.getByText(pasteText, { exact: false })).toBeTruthy();
    expect(screen.getByText(trayText)).toBeTruthy();
  });

  it('adds the shortcut to GNOME after a refusal, with the refusal shown until then', async () => {
    const install = vi.fn<(accelerator: string) => Promise<unknown>>().mockRejectedValueOnce(new Error('gsettings failed')).mockResolvedValueOnce('<Control><Alt>v');
    const { services } = fakeServices({ gnomeStripShortcut: vi.fn(async () => ({ offered: true, installed: null })), installGnomeStripShortcut: install });
    await show({ services, initialStep: 'how' });
    await press('Add to GNOME');
    expect(screen.getByRole('alert').textContent).toBe("GNOME didn't take the shortcut: Error: gsettings failed");
    await press('Add to GNOME');
    expect(install).toHaveBeenLastCalledWith('CmdOrCtrl+Alt+V');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText("Added to GNOME's keyboard shortcuts.")).toBeTruthy();
  });
});

describe('permissions', () => {
  it('shows a flipped switch at once, keeps what the back end answers, and restores it on failure', async () => {
    let settle: (enabled: boolean) => void = () => undefined;
    const setAutostart = vi.fn(() => new Promise<boolean>((resolve) => (settle = resolve)));
    const { services } = fakeServices({ setAutostart });
    await show({ services, initialStep: 'permissions' });
    expect(screen.getByText('Nothing to grant on this platform. Vondo is ready to use.')).toBeTruthy();
    const toggle = screen.getByRole('switch', { name: 'Start Vondo at login' });
    await act(async () => fireEvent.click(toggle));
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await act(async () => settle(true));
    expect(toggle.getAttribute('aria-checked')).toBe('true');

    setAutostart.mockImplementationOnce(async () => Promise.reject(new Error('read-only home')));
    await act(async () => fireEvent.click(toggle));
    expect(toggle.getAttribute('aria-checked')).toBe('true');
  });
});

describe('models', () => {
  it('downloads once however often pressed, reports progress, and fails into a retry', async () => {
    let fail: (error: Error) => void = () => undefined;
    let report: (progress: { phase: 'downloading'; label: string; progress: number }) => void = () => undefined;
    const ensureModels = vi.fn(
      (progress: typeof report) =>
        new Promise<unknown>((_resolve, reject) => {
          report = progress;
          fail = reject;
        }),
    );
    const { services } = fakeServices({ ensureModels });
    await show({ services, initialStep: 'models' });
    expect(screen.getByText('huggingface.co')).toBeTruthy();
    await press('Download models');
    await act(async () => report({ phase: 'downloading', label: 'Embedding model', progress: 0.426 }));
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('43');
    expect(screen.getByText('Embedding model')).toBeTruthy();
    const busy = screen.getByRole('button', { name: 'Downloading…' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(busy));
    expect(ensureModels).toHaveBeenCalledTimes(1);

    // The back end's text of a network failure becomes why and what to do.
    await act(async () => fail(new Error('Unable to reach the download host: Could not resolve host: huggingface.co')));
    expect(screen.getByRole('alert').textContent).toBe('Couldn’t reach the download server. Check your connection and try again.');
    expect(screen.getByText('Model setup paused')).toBeTruthy();
    ensureModels.mockImplementationOnce(async () => undefined);
    await press('Retry download');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Private search is ready')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
  });

  it('a rejection that is a bare text is shown as its sentence, not as a reasonless failure', async () => {
    const { services } = fakeServices({ ensureModels: vi.fn(async () => Promise.reject('The download host returned 503 Service Unavailable.')) });
    await show({ services, initialStep: 'models' });
    await press('Download models');
    expect(screen.getByRole('alert').textContent).toBe('The download server isn’t answering right now (error 503). Try again later.');
  });

  it.each([
    ['installed already', { installed: true, requiredFiles: 8, downloadable: true }, 'Prepare private search', null],
    ['provided by the system', { installed: false, requiredFiles: 0, downloadable: true }, 'Private search is ready', null],
    [
      'not downloadable in this build',
      { installed: false, requiredFiles: 8, downloadable: false },
      'Prepare private search',
      "This build has no pinned model release yet, so models can't be downloaded.",
    ],
  ])('%s: Continue moves on without a download', async (_case, status, title, says) => {
    const { services } = fakeServices({ modelStatus: vi.fn(async () => status) });
    const { container } = await show({ services, initialStep: 'models', showProgress: true });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    if (says !== null) {
      expect(screen.getByText(says)).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Download models' })).toBeNull();
    }
    await press('Continue');
    expect(stepOf(container)).toBe('pairing');
    expect(services.ensureModels).not.toHaveBeenCalled();
  });
});

describe('pairing', () => {
  it('shows the code and spaced PIN, copies the link, and a failed report hides the code', async () => {
    const { services, report } = fakeServices({ startPairing: vi.fn(async () => ({ code: 'KT4-Q9', pin: '123456', link: 'vondo://pair?c=KT4-Q9', lanOnly: true })) });
    await show({ services, initialStep: 'pairing' });
    await press('Create pairing code');
    expect(screen.getByText('KT4-Q9')).toBeTruthy();
    expect(screen.getByText('123 456')).toBeTruthy();
    expect(screen.getByText('On your other device, enter this code and PIN, or open the pairing link there.')).toBeTruthy();
    expect(screen.getByRole('note').textContent).toContain('only works on devices sharing this network');
    await press('Copy pairing link');
    expect(services.copyText).toHaveBeenCalledWith('vondo://pair?c=KT4-Q9');
    expect(screen.getByRole('button', { name: 'Link copied' })).toBeTruthy();

    report({ phase: 'failed', message: 'The other device left.' });
    expect(screen.queryByText('KT4-Q9')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('The other device left.');
    expect(screen.getByRole('button', { name: 'Create pairing code' })).toBeTruthy();
  });

  it('joins with a typed code, asks before leaving the sync group, and names a failed check', async () => {
    const groupChange = Object.assign(new Error('This would take this computer out of the group with Laptop.'), { name: 'PairingGroupChangeError' });
    const integrity = Object.assign(new Error('mac mismatch'), { name: 'PairingIntegrityError' });
    const joinPairing = vi.fn<OnboardingServices['joinPairing']>().mockRejectedValueOnce(groupChange).mockRejectedValueOnce(integrity);
    const { services, report } = fakeServices({ joinPairing });
    await show({ services, initialStep: 'pairing' });
    await press('Already have a code? Join from here');
    const field = screen.getByRole('textbox', { name: 'Pairing code or link' });
    await act(async () => fireEvent.submit(field));
    expect(joinPairing).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: 'KT4-Q9-123456' } });
    await act(async () => fireEvent.submit(field));
    const dialog = screen.getByRole('dialog', { name: "Leave this device's sync group?" });
    expect(within(dialog).getByText(groupChange.message)).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Join anyway' })));
    expect(joinPairing.mock.calls).toEqual([
      ['KT4-Q9-123456', { leaveCurrentGroup: false }],
      ['KT4-Q9-123456', { leaveCurrentGroup: true }],
    ]);
    expect(screen.getByRole('alert').textContent).toBe('Pairing couldn’t be verified. Make a new code on the other device and try again.');

    await act(async () => fireEvent.submit(field));
    report({ phase: 'connecting', message: 'Checking the other device…' });
    expect(screen.getByRole('status').textContent).toContain('Checking the other device…');
    report({ phase: 'paired', message: 'Paired with Laptop' });
    await press('Continue');
  });

  it('gives the fallback when starting fails without a message', async () => {
    const { services } = fakeServices({ startPairing: vi.fn(async () => Promise.reject(new Error(''))) });
    await show({ services, initialStep: 'pairing' });
    await press('Create pairing code');
    expect(screen.getByRole('alert').textContent).toBe('Could not start pairing.');
    expect(screen.queryByText('------')).toBeNull();
  });
});
