// @vitest-environment jsdom
// The main page's entry: a window hidden at start lets its library start before its view loads; a
// window on screen loads its view at once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPresenceShell, presenceFollowed, setPresented } from '../shell/presence-shell.ts';

const renderMainView = vi.fn();
const configurePasteServices = vi.fn();
let finishStart: (failure?: Error) => void = () => undefined;
const start = vi.fn(
  () =>
    new Promise<void>((resolve, reject) => {
      finishStart = (failure) => (failure ? reject(failure) : resolve());
    }),
);
vi.mock('../../src/shell-pages/main-view.tsx', () => ({ renderMainView }));
vi.mock('../../src/library/clip-repo.ts', () => ({ clipRepo: () => ({ start }) }));
vi.mock('@vondo/core/platform/paste', () => ({ configurePasteServices }));
vi.mock('../../src/strip/paste-library.ts', () => ({ pasteLibraryOf: () => ({ library: true }) }));

async function loadEntry(): Promise<void> {
  await import('../../src/shell-pages/main.tsx');
  await vi.waitFor(() => expect(start).toHaveBeenCalledTimes(1));
}

beforeEach(() => {
  vi.resetModules();
  vi.clearAllMocks();
  installPresenceShell('main');
});
afterEach(() => {
  delete (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__;
});

describe('the main page entry', () => {
  it.each([
    ['has started', () => finishStart()],
    ['has failed to start', () => finishStart(new Error('locked'))],
  ])('loads a hidden window\'s view once its library %s, and only then', async (_, settle) => {
    await loadEntry();
    expect(configurePasteServices).toHaveBeenCalledWith({ library: { library: true } });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(renderMainView).not.toHaveBeenCalled();
    settle();
    await vi.waitFor(() => expect(renderMainView).toHaveBeenCalledTimes(1));
  });

  it('loads the view at once when the window is shown while its library starts, and not again after', async () => {
    await loadEntry();
    await vi.waitFor(() => expect(presenceFollowed()).toBe(true));
    await setPresented(true);
    await vi.waitFor(() => expect(renderMainView).toHaveBeenCalledTimes(1));
    finishStart();
    await setPresented(false);
    await setPresented(true);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(renderMainView).toHaveBeenCalledTimes(1);
  });

  it('loads the view at once outside the desktop shell', async () => {
    delete (globalThis as { __VONDO_SHELL__?: unknown }).__VONDO_SHELL__;
    await loadEntry();
    await vi.waitFor(() => expect(renderMainView).toHaveBeenCalledTimes(1));
  });
});
