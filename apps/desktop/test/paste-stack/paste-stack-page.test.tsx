// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { NativeCommandError } from '@vondo/core/platform/native';
import type { PasteStackProgress, PasteStackStart } from '@vondo/core/platform/paste';
import { PasteStack } from '../../src/paste-stack/PasteStack';
import type { PasteStackServices } from '../../src/paste-stack/stack-services';
import { StripStackRun } from '../../src/paste-stack/StripStackRun';

afterEach(cleanup);

const WAYLAND = 'Sequential paste works only in an X11 session. Paste clips one at a time from the strip or the library.';
const IDLE: PasteStackProgress = { remaining: 0, total: 0, active: false, paused: false, currentIndex: 0, targetChanged: false };

function item(id: string, fields: Partial<ClipItem> = {}): ClipItem {
  const now = new Date().toISOString();
  return { id, kind: 'text', source: 'linux', title: `Title ${id}`, preview: id, body: id, createdAt: now, copiedAt: now, favorite: false, pinned: false, collectionIds: [], ...fields };
}

function fakeServices(overrides: Partial<PasteStackServices> = {}) {
  let listener: (progress: PasteStackProgress) => void = () => undefined;
  const services = {
    getSession: vi.fn(async () => undefined),
    getHistory: vi.fn(async () => []),
    setTransform: vi.fn(async () => undefined),
    reorder: vi.fn(async () => undefined),
    removeMany: vi.fn(async () => undefined),
    runAgain: vi.fn(async () => undefined),
    createFromText: vi.fn(async (lines: readonly string[]) => lines.length),
    textOf: vi.fn(async (clip: ClipItem) => clip.body),
    getProgress: vi.fn(async () => IDLE),
    onProgress: vi.fn((handler: (progress: PasteStackProgress) => void) => {
      listener = handler;
      return () => undefined;
    }),
    start: vi.fn(async (): Promise<PasteStackStart> => 'started'),
    pause: vi.fn(async () => undefined),
    skip: vi.fn(async () => undefined),
    repeat: vi.fn(async () => undefined),
    stop: vi.fn(async () => undefined),
    sessionType: vi.fn(async (): Promise<string | undefined> => 'x11'),
    ...overrides,
  } satisfies PasteStackServices;
  return { services, announce: (progress: PasteStackProgress) => act(() => listener(progress)) };
}

function renderPage(services: PasteStackServices, clips: readonly ClipItem[] = [item('a'), item('b'), item('c')], ids = clips.map((clip) => clip.id)) {
  const handlers = { onRemove: vi.fn(), onClear: vi.fn(), onBrowseLibrary: vi.fn(), onBack: vi.fn(), onMove: vi.fn() };
  render(<PasteStack clips={clips} ids={ids} services={services} startShortcut="Ctrl+Alt+S" {...handlers} />);
  return handlers;
}

const running = (fields: Partial<PasteStackProgress>): PasteStackProgress => ({ remaining: 2, total: 3, active: true, paused: false, currentIndex: 1, targetChanged: false, ...fields });

describe('the paste stack page while a run is armed', () => {
  it.each([
    ['running', running({}), 'Press Ctrl+V in any app to paste the next clip', '1 of 3 done', 'Pause', false],
    ['paused', running({ paused: true }), 'Paused', 'Paused · 1 of 3 done', 'Resume', false],
    ['after a change of application', running({ paused: true, targetChanged: true }), 'You switched apps, so nothing was pasted. Resume to paste here.', 'Paused · 1 of 3 done', 'Resume', true],
    ['at the end', running({ currentIndex: 3, remaining: 0 }), 'That was the last clip.', '3 of 3 done', 'Pause', false],
  ])('%s', async (_name, progress, status, subtitle, toggle, warning) => {
    const { services } = fakeServices({ getProgress: async () => progress });
    renderPage(services);
    expect(await screen.findByText(status)).toBeTruthy();
    expect(screen.getByText(subtitle)).toBeTruthy();
    expect(screen.getByRole('status').closest('footer')?.getAttribute('data-warning')).toBe(warning ? 'true' : null);
    expect(screen.queryByText('Import…')).toBeNull();
    expect(screen.queryByText('Recent runs')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: toggle }));
    expect(services.pause).toHaveBeenCalledWith(toggle === 'Pause');
    // Pasted rows carry a check mark; the row at the current index is next; nothing can be reordered.
    expect(screen.getAllByLabelText(/, pasted$/u)).toHaveLength(Math.min(progress.currentIndex, 3));
    expect(screen.queryAllByText('Next')).toHaveLength(progress.currentIndex < 3 ? 1 : 0);
    expect(screen.queryAllByRole('button', { name: /^Reorder / })).toHaveLength(0);
  });

  it('disables "Repeat last" at the first clip and reads the history again when the run ends', async () => {
    const history = vi.fn(async () => [] as never[]);
    const { services, announce } = fakeServices({ getProgress: async () => running({ currentIndex: 0, remaining: 3 }), getHistory: history });
    renderPage(services);
    expect(((await screen.findByRole('button', { name: 'Repeat last' })) as HTMLButtonElement).disabled).toBe(true);
    history.mockResolvedValue([{ id: 'r1', completedAt: '2026-03-01T10:00:00.000Z', steps: [{ clipId: 'a' }] }] as never[]);
    announce({ ...IDLE, total: 3, currentIndex: 3 });
    expect(await screen.findByText('Recent runs')).toBeTruthy();
    expect(screen.getByText(/^1 clip · /u)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run again' }));
    expect(services.runAgain).toHaveBeenCalledWith(expect.objectContaining({ id: 'r1' }));
  });
});

describe('starting a run', () => {
  it.each([
    ['pictures', async () => 'pictures' as const, 'Sequential paste types text, and this stack holds a picture. Remove it, or paste it on its own.'],
    ['missing', async () => 'missing' as const, 'A secret in the stack hasn’t reached this device yet. Remove it, or wait for it to sync.'],
    ['a refused grab', async () => 'unavailable' as const, "Couldn't take over Ctrl+V. Another app is holding it. Quit or rebind that app, then start again."],
    ['an exception', async (): Promise<PasteStackStart> => Promise.reject(new Error('boom')), 'Sequential paste couldn’t start. Try again.'],
  ])('%s shows its sentence', async (_name, start, sentence) => {
    const { services } = fakeServices({ start: vi.fn(start) });
    renderPage(services);
    fireEvent.click(await screen.findByRole('button', { name: 'Start pasting' }));
    expect(await screen.findByText(sentence)).toBeTruthy();
    expect(services.start).toHaveBeenCalledWith([expect.objectContaining({ id: 'a' }), expect.objectContaining({ id: 'b' }), expect.objectContaining({ id: 'c' })]);
  });

  it('a cancelled authentication shows nothing', async () => {
    const { services } = fakeServices({ start: vi.fn(async (): Promise<PasteStackStart> => 'cancelled') });
    renderPage(services);
    fireEvent.click(await screen.findByRole('button', { name: 'Start pasting' }));
    await waitFor(() => expect(services.start).toHaveBeenCalled());
    expect(document.querySelectorAll('.status-banner')).toHaveLength(0);
  });

  it('in a Wayland session says so and never asks for the grab', async () => {
    const { services } = fakeServices({ sessionType: async () => 'wayland' });
    renderPage(services);
    expect(await screen.findByText('Sequential paste works only in an X11 session. Paste clips one at a time from the strip or the library.')).toBeTruthy();
    const start = screen.getByRole('button', { name: 'Start pasting' });
    expect((start as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(start);
    expect(services.start).not.toHaveBeenCalled();
  });

  it('a start the back end refuses for a Wayland session shows the Wayland sentence', async () => {
    const refusal = new NativeCommandError('start_paste_stack', new Error(WAYLAND));
    const { services } = fakeServices({ start: vi.fn(async (): Promise<PasteStackStart> => Promise.reject(refusal)) });
    renderPage(services);
    fireEvent.click(await screen.findByRole('button', { name: 'Start pasting' }));
    expect(await screen.findByText(WAYLAND)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Start pasting' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('missing clips block the start until removed', async () => {
    const { services } = fakeServices();
    renderPage(services, [item('a')], ['a', 'gone']);
    expect(await screen.findByText('1 clip in the stack is missing')).toBeTruthy();
    expect(screen.getByText("It was deleted or expired, or hasn't reached this computer yet. Remove it to start.")).toBeTruthy();
    const start = screen.getByRole('button', { name: 'Start pasting' });
    expect([(start as HTMLButtonElement).disabled, start.title]).toEqual([true, 'Remove the missing clips first']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove it' }));
    expect(services.removeMany).toHaveBeenCalledWith(['gone']);
  });
});

describe('importing a file', () => {
  const choose = async (name: string, content: string) => {
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    await act(async () => {
      fireEvent.change(input, { target: { files: [new File([content], name)] } });
    });
  };

  it('offers the columns of a CSV and queues the chosen column', async () => {
    const { services } = fakeServices();
    renderPage(services, [], []);
    await choose('people.csv', 'Ada,ada@example.com\nGrace,grace@example.com\n');
    const dialog = await screen.findByRole('dialog', { name: 'Which column?' });
    expect(within(dialog).getAllByRole('button').map((button) => button.textContent)).toEqual(['Column 1Ada', 'Column 2ada@example.com', 'Cancel']);
    fireEvent.click(within(dialog).getByText('Column 2'));
    await waitFor(() => expect(services.createFromText).toHaveBeenCalledWith(['ada@example.com', 'grace@example.com']));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['an unclosed quote', 'bad.csv', 'a,"b', {}, 'The CSV contains an unclosed quoted field. Fix the file and import it again.'],
    ['no rows', 'empty.txt', '\n  \n', {}, 'That file has no lines to add.'],
    ['a failed creation', 'lines.txt', 'one\ntwo', { createFromText: async () => Promise.reject(new Error('disk')) }, "Couldn't add those lines to the stack. Try the import again."],
  ])('%s shows its message and adds nothing', async (_name, file, content, overrides, message) => {
    const { services } = fakeServices(overrides);
    renderPage(services, [], []);
    await choose(file, content);
    expect(await screen.findByText(message)).toBeTruthy();
  });

  it('an empty column adds nothing', async () => {
    const { services } = fakeServices();
    renderPage(services, [], []);
    await choose('x.csv', 'a,,c\nd,,f');
    fireEvent.click(within(await screen.findByRole('dialog')).getByText('Column 2'));
    expect(await screen.findByText('That column is empty, so there was nothing to add.')).toBeTruthy();
    expect(services.createFromText).not.toHaveBeenCalled();
  });
});

describe('a queued clip', () => {
  it('pastes through its transform: the menu sets it and the preview shows the result', async () => {
    const link = item('l', { kind: 'link', title: 'Board', body: 'https://example.com/a?utm_source=mail&id=7' });
    let transforms: Record<string, string> = {};
    const { services } = fakeServices({
      getSession: async () => ({ ids: ['l'], currentIndex: 0, paused: false, transforms, runId: null }),
      setTransform: vi.fn(async (_id: string, transformId: string | null) => {
        transforms = transformId === null ? {} : { l: transformId };
      }),
    });
    renderPage(services, [link]);
    fireEvent.click(await screen.findByTitle('Change how this clip pastes'));
    fireEvent.click(within(document.querySelector<HTMLElement>('.context-menu')!).getByText('Remove tracking'));
    expect(services.setTransform).toHaveBeenCalledWith('l', 'url-strip-tracking');
    await screen.findByText('Remove tracking');
    fireEvent.click(screen.getByTitle('Show what this pastes'));
    expect(screen.getByText('Pastes as Remove tracking')).toBeTruthy();
    expect(screen.getByText('https://example.com/a?id=7')).toBeTruthy();
  });

  it.each([
    ['a concealed clip', item('s', { kind: 'secret', concealed: true, body: 'hunter2' }), 'A concealed secret. It pastes after Vondo asks it’s you.'],
    ['an empty text', item('e', { body: '' }), 'Nothing to show.'],
  ])('%s previews without its text', async (_name, clip, shown) => {
    const { services } = fakeServices();
    renderPage(services, [clip]);
    fireEvent.click(await screen.findByTitle('Show what this pastes'));
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryByText('hunter2')).toBeNull();
    expect(screen.queryByTitle('Change how this clip pastes')).toBeNull();
  });

  it('moves with the arrow keys on its grip', async () => {
    const { services } = fakeServices();
    const { onMove } = renderPage(services);
    const grip = await screen.findByRole('button', { name: 'Reorder Title b. Press the up or down arrow key to move it.' });
    fireEvent.keyDown(grip, { key: 'ArrowUp' });
    fireEvent.keyDown(grip, { key: 'ArrowDown' });
    expect(onMove.mock.calls).toEqual([
      ['b', -1],
      ['b', 1],
    ]);
  });
});

describe('the run in the strip', () => {
  it('shows Repeat, Skip and Pause or Resume only while a run is active', async () => {
    let listener: (progress: PasteStackProgress) => void = () => undefined;
    const controls = {
      getProgress: async () => IDLE,
      onProgress: (handler: (progress: PasteStackProgress) => void) => {
        listener = handler;
        return () => undefined;
      },
      pause: vi.fn(async () => undefined),
      skip: vi.fn(async () => undefined),
      repeat: vi.fn(async () => undefined),
      stop: vi.fn(async () => undefined),
    };
    render(<StripStackRun controls={controls} />);
    await act(async () => undefined);
    expect(screen.queryByRole('group')).toBeNull();
    act(() => listener(running({ paused: true, targetChanged: true })));
    expect(within(screen.getByRole('group')).getAllByRole('button').map((button) => button.textContent)).toEqual(['Repeat', 'Skip', 'Resume']);
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    expect(controls.pause).toHaveBeenCalledWith(false);
    act(() => listener({ ...IDLE, total: 3, currentIndex: 3 }));
    expect(screen.queryByRole('group')).toBeNull();
  });
});
