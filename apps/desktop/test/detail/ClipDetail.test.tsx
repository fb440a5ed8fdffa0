// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ClipDetail } from '../../src/detail/ClipDetail';
import type { ClipDetailProps } from '../../src/detail/ClipDetail';
import { DetailServicesProvider } from '../../src/detail/services';
import type { DetailServices } from '../../src/detail/services';
import type { CardClip } from '../../src/cards/card-text';
import { detailClip, fakeServices } from './fake-services';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderDetail(clip: CardClip, services: DetailServices = fakeServices(), props: Partial<ClipDetailProps> = {}) {
  const handlers = {
    onClose: vi.fn(),
    onExited: vi.fn(),
    onCopy: vi.fn(),
    onCopyText: vi.fn(),
    onSave: vi.fn(),
    onTogglePin: vi.fn(),
    onAddToStack: vi.fn(),
  };
  const view = render(
    <DetailServicesProvider services={services}>
      <ClipDetail clip={clip} open {...handlers} {...props} />
    </DetailServicesProvider>,
  );
  return { ...view, ...handlers, services };
}

const openSection = (title: string) => fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${title}`) }));

describe('copying a selection', () => {
  it('counts a selection of the shown text, and not one in another field such as the search field', async () => {
    renderDetail(detailClip({ body: 'hello world' }));
    const search = document.createElement('input');
    document.body.append(search);
    const selected = vi.spyOn(window, 'getSelection').mockReturnValue({ toString: () => 'hello' } as Selection);
    act(() => {
      (document.activeElement as HTMLElement | null)?.blur();
      document.dispatchEvent(new Event('selectionchange'));
    });
    expect(screen.getByRole('button', { name: 'Copy selection · 5 chars' })).toBeTruthy();
    act(() => {
      search.focus();
      document.dispatchEvent(new Event('selectionchange'));
    });
    expect(screen.queryByRole('button', { name: /^Copy selection/ })).toBeNull();
    selected.mockRestore();
    search.remove();
  });
});

describe('content and the editing limit', () => {
  it('edits 200,000 characters; 200,001 show the first 20,000 read-only with the size note', async () => {
    const editable = renderDetail(detailClip({ body: 'a'.repeat(200_000) }));
    expect((screen.getByLabelText('Clip text') as HTMLTextAreaElement).value).toHaveLength(200_000);
    expect(screen.queryByText(/too large to edit/)).toBeNull();
    editable.unmount();

    // The list holds only the start of a long clip: the panel reads the whole text itself.
    const whole = 'b'.repeat(200_001);
    const services = fakeServices({ plaintextOf: vi.fn(async () => whole) });
    const large = renderDetail(detailClip({ cardPreview: 'b'.repeat(400), charCount: 200_001 }), services);
    await screen.findByText('Showing the first 20,000 of 200,001 characters. This clip is too large to edit here. Copy and Paste still use all of it.');
    expect(screen.queryByLabelText('Clip text')).toBeNull();
    expect(screen.getByLabelText('Clip content').textContent).toHaveLength(20_000);
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(large.onCopy).toHaveBeenCalledTimes(1);
  });

  it('saves a changed text and title once on leaving the field, and Undo puts both back', async () => {
    const { onSave } = renderDetail(detailClip({ body: 'milk', title: 'List' }));
    const field = screen.getByLabelText('Clip text');
    fireEvent.change(screen.getByLabelText('Clip title'), { target: { value: 'Groceries' } });
    fireEvent.change(field, { target: { value: 'milk and eggs' } });
    fireEvent.blur(field);
    expect(onSave).toHaveBeenCalledWith({ title: 'Groceries', body: 'milk and eggs' });
    fireEvent.blur(screen.getByLabelText('Clip title'));
    expect(onSave).toHaveBeenCalledTimes(1);
    fireEvent.click(await screen.findByRole('button', { name: 'Undo' }));
    expect(onSave).toHaveBeenLastCalledWith({ title: 'List', body: 'milk' });
  });

  // text before the caret, what the list offers
  it.each([
    ['Dear {{da', ['Date', 'Date & time']],
    ['Dear {{date}} and ', []],
    ['Dear {{\nda', []],
    ['{{ CL', ['Clipboard']],
  ])('after %j the placeholder list offers %j', (typed, offered) => {
    renderDetail(detailClip({ body: '' }));
    const field = screen.getByLabelText('Clip text') as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: typed, selectionStart: typed.length, selectionEnd: typed.length } });
    const list = screen.queryByRole('listbox', { name: 'Placeholder suggestions' });
    if (offered.length === 0) expect(list).toBeNull();
    else expect(within(list!).getAllByRole('option').map((option) => option.firstChild?.textContent)).toEqual(offered);
  });

  it('Tab inserts the highlighted placeholder in place of what was typed', () => {
    renderDetail(detailClip({ body: '' }));
    const field = screen.getByLabelText('Clip text') as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: 'On {{da', selectionStart: 7, selectionEnd: 7 } });
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'Tab' });
    expect(field.value).toBe('On {{datetime}}');
  });
});

describe('type chooser', () => {
  it.each([
    [new Error(''), 'Vondo could not change this clip type.'],
    [new Error('The classifier is busy.'), 'The classifier is busy.'],
  ])('a failed change (%s) shows its sentence and keeps the chooser open', async (failure, sentence) => {
    const onSetType = vi.fn(async () => {
      throw failure;
    });
    renderDetail(detailClip({ body: 'x' }), fakeServices(), { onSetType });
    fireEvent.click(screen.getByRole('button', { name: 'Change clip type' }));
    fireEvent.click(within(screen.getByRole('listbox', { name: 'Clip type' })).getByRole('option', { name: /^Code/ }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', sentence);
    expect(onSetType).toHaveBeenCalledWith('code');
    expect(screen.getByRole('listbox', { name: 'Clip type' })).not.toBeNull();
  });

  it('cannot be opened for a concealed clip, a picture or a file', () => {
    for (const clip of [detailClip({ concealed: true }), detailClip({ kind: 'image' }), detailClip({ kind: 'file', filePath: '/a' })]) {
      const view = renderDetail(clip, fakeServices(), { onSetType: vi.fn() });
      const badge = screen.getByRole('button', { name: clip.concealed === true ? 'Reveal the clip before changing its type' : 'Change clip type' });
      expect(badge).toHaveProperty('disabled', true);
      view.unmount();
    }
  });
});

describe('secret reveal', () => {
  it('shows the secret after authentication and hides it again when the window loses focus', async () => {
    const services = fakeServices({ plaintextOf: vi.fn(async () => 'hunter2') });
    const { container } = renderDetail(detailClip({ concealed: true, title: 'Concealed' }), services);
    fireEvent.click(screen.getByRole('button', { name: 'Reveal secret' }));
    await screen.findByText('hunter2');
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    expect(container.ownerDocument.body.textContent).not.toContain('hunter2');
    expect(screen.getByText('••••••••••••')).not.toBeNull();
  });

  it('a refused authentication shows nothing and never reads the secret', async () => {
    const services = fakeServices({ authenticateSensitive: vi.fn(async () => false), plaintextOf: vi.fn(async () => 'hunter2') });
    renderDetail(detailClip({ concealed: true }), services);
    fireEvent.click(screen.getByRole('button', { name: 'Reveal secret' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Reveal secret' })).toHaveProperty('disabled', false));
    expect(services.plaintextOf).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('••••••••••••')).not.toBeNull();
  });

  it('a reveal polkit cannot ask for says that the permission file is missing, and hiding clears it', async () => {
    const reason = "Revealing concealed clips needs Vondo's system permission file. Install Vondo's package, or turn off 'System authentication required'.";
    const services = fakeServices({
      authenticateSensitive: vi.fn(async () => false),
      sensitiveAuthUnavailable: vi.fn(async () => reason),
      plaintextOf: vi.fn(async () => 'hunter2'),
    });
    renderDetail(detailClip({ concealed: true }), services);
    fireEvent.click(screen.getByRole('button', { name: 'Reveal secret' }));
    expect((await screen.findByRole('alert')).textContent).toBe(reason);
    expect(services.plaintextOf).not.toHaveBeenCalled();
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('the blur of the system prompt does not cancel a running reveal', async () => {
    let agree: (value: boolean) => void = () => undefined;
    const services = fakeServices({ authenticateSensitive: vi.fn(() => new Promise<boolean>((resolve) => (agree = resolve))), plaintextOf: vi.fn(async () => 'hunter2') });
    renderDetail(detailClip({ concealed: true }), services);
    fireEvent.click(screen.getByRole('button', { name: 'Reveal secret' }));
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    await act(async () => agree(true));
    await screen.findByText('hunter2');
  });
});

describe('closing', () => {
  it('Escape over a confirmation closes only the confirmation, then the panel', async () => {
    const { onClose } = renderDetail(detailClip({ kind: 'code', language: 'python', body: 'print(1)' }));
    openSection('Code tools');
    fireEvent.click(screen.getByRole('button', { name: 'Run code…' }));
    const dialog = screen.getByRole('dialog', { name: 'Run this python code?' });
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('saves pending edits before closing', () => {
    const { onSave, onClose } = renderDetail(detailClip({ body: 'one' }));
    fireEvent.change(screen.getByLabelText('Clip text'), { target: { value: 'two' } });
    fireEvent.click(screen.getByRole('button', { name: 'Close panel' }));
    expect(onSave).toHaveBeenCalledWith({ title: 'A title', body: 'two' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('file and relink', () => {
  const missing = (existing: string) => vi.fn(async (path: string) => ({ exists: path === existing, isFile: path === existing }));

  it.each([
    ['"file:///home/me/My%20Report.pdf"', '/home/me/My Report.pdf'],
    ['file://localhost/home/me/a%23b%25c.pdf', '/home/me/a#b%c.pdf'],
  ])('%s relinks to the decoded path when a file is there', async (typed, path) => {
    const services = fakeServices({ inspectFile: missing(path) });
    renderDetail(detailClip({ kind: 'file', filePath: '/old/report.pdf', body: '/old/report.pdf' }), services);
    openSection('File');
    await screen.findByText('Missing from this device');
    fireEvent.change(screen.getByLabelText('New path of the file'), { target: { value: typed } });
    fireEvent.click(screen.getByRole('button', { name: 'Relink' }));
    await waitFor(() => expect(services.relinkFile).toHaveBeenCalledWith('c1', path));
  });

  it('says so when nothing is at the path, and when the check fails; the clip is left alone', async () => {
    const services = fakeServices({ inspectFile: missing('/nowhere') });
    renderDetail(detailClip({ kind: 'file', filePath: '/old/report.pdf' }), services);
    openSection('File');
    const field = await screen.findByLabelText('New path of the file');
    fireEvent.change(field, { target: { value: '/home/me/none.pdf' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe('Nothing exists at that path on this device.');
    vi.mocked(services.inspectFile).mockRejectedValueOnce(new Error('denied'));
    fireEvent.keyDown(field, { key: 'Enter' });
    await screen.findByText('Couldn’t check that path. Make sure it is a file on this computer.');
    expect(services.relinkFile).not.toHaveBeenCalled();
  });

  it('asks before opening a program or a launcher, opens only when confirmed, and Cancel or Escape open nothing', async () => {
    const openFile = vi.fn(async (_path: string, options?: { readonly confirmed?: boolean }) => (options?.confirmed === true ? true : 'needsConfirmation'));
    const services = fakeServices({ inspectFile: vi.fn(async () => ({ exists: true, isFile: true })), openFile });
    const { onClose } = renderDetail(detailClip({ kind: 'file', filePath: '/home/me/Downloads/invoice.pdf.desktop' }), services);
    openSection('File');
    const open = await screen.findByRole('button', { name: 'Open' });
    await waitFor(() => expect(open).toHaveProperty('disabled', false));
    const ask = async () => {
      fireEvent.click(open);
      const dialog = await screen.findByRole('dialog', { name: 'Open invoice.pdf.desktop?' });
      expect(within(dialog).getByText('It is a program or a launcher and can run code.')).toBeTruthy();
      // The focus starts on Cancel, so Enter alone does not run it.
      expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Cancel' }));
      return dialog;
    };

    fireEvent.click(within(await ask()).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.keyDown(await ask(), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onClose).not.toHaveBeenCalled();  // Escape closed the question, not the panel
    expect(openFile.mock.calls).toEqual([
      ['/home/me/Downloads/invoice.pdf.desktop', {}],
      ['/home/me/Downloads/invoice.pdf.desktop', {}],
    ]);

    fireEvent.click(within(await ask()).getByRole('button', { name: 'Open' }));
    await waitFor(() => expect(openFile).toHaveBeenLastCalledWith('/home/me/Downloads/invoice.pdf.desktop', { confirmed: true }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.queryByText('Vondo could not open the original. It may have moved or become unavailable.')).toBeNull();
  });

  // The back end answers a missing size or extension as null: the section reads the bridge's inspection.
  const inspections = new Map<string, unknown>();
  it.each([
    { path: '/home/me/notes', reply: { exists: true, bytes: 2048, isFile: true, extension: null }, type: 'File', size: '2.0 KB', state: 'Available on this device' },
    { path: '/home/me/report.pdf', reply: { exists: true, bytes: 512, isFile: true, extension: 'pdf' }, type: 'PDF', size: '512 B', state: 'Available on this device' },
    { path: '/gone/report.pdf', reply: { exists: false, bytes: null, isFile: false, extension: 'pdf' }, type: 'PDF', size: '300 B', state: 'Missing from this device' },
  ])('draws the inspection of $path that the back end answered', async ({ path, reply, type, size, state }) => {
    // The bridge keeps the first command function it finds: one stand-in answers every case by its path.
    inspections.set(path, reply);
    vi.stubGlobal('__VONDO_SHELL__', { invoke: vi.fn(async (_command: string, args: { path: string }) => inspections.get(args.path)) });
    try {
      const { desktopBridge } = await import('@vondo/core/platform/bridge');
      const services = fakeServices({ inspectFile: (asked: string) => desktopBridge.files.inspect(asked) });
      renderDetail(detailClip({ kind: 'file', filePath: path, body: path, bytes: 300 }), services);
      openSection('File');
      await screen.findByText(state);
      const row = (name: string) => screen.getByText(name, { selector: '.detail-row-name' }).parentElement?.textContent ?? '';
      expect(row('Type')).toContain(type);
      expect(row('Size')).toContain(size);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('offers no body edit for a file clip', () => {
    renderDetail(detailClip({ kind: 'file', filePath: '/a.pdf', body: '/a.pdf' }));
    expect(screen.getByLabelText('Clip text')).toHaveProperty('readOnly', true);
  });
});

describe('snippet settings', () => {
  const SNIPPET = 'Hi {{input:Name=friend}}, {{company}}: {{clipboard}} from {{variable:team}}{{cursor}}';

  it('previews the snippet with a stand-in clipboard, its variables and each field as [label]', () => {
    renderDetail(detailClip({ body: SNIPPET, snippet: { variables: { team: 'Core' } } }));
    openSection('Snippet settings');
    expect(screen.getByTestId('snippet-preview').textContent).toBe('Hi [Name], [company]: Clipboard text from Core');
  });

  it('saves changed settings once, not unchanged ones, and what is still being typed when the panel closes', () => {
    const { services, onClose } = renderDetail(detailClip({ body: SNIPPET, snippet: { abbreviation: '/hi' } }));
    openSection('Snippet settings');
    const abbreviation = screen.getByLabelText('Abbreviation');
    fireEvent.blur(abbreviation);
    expect(services.updateSnippetSettings).not.toHaveBeenCalled();
    fireEvent.change(abbreviation, { target: { value: '/hello' } });
    fireEvent.blur(abbreviation);
    fireEvent.blur(abbreviation);
    expect(services.updateSnippetSettings).toHaveBeenCalledTimes(1);
    expect(services.updateSnippetSettings).toHaveBeenLastCalledWith('c1', expect.objectContaining({ abbreviation: '/hello' }));
    fireEvent.change(screen.getByLabelText('Folder'), { target: { value: 'Replies' } });
    fireEvent.click(screen.getByRole('button', { name: 'Close panel' }));
    expect(services.updateSnippetSettings).toHaveBeenCalledTimes(2);
    expect(services.updateSnippetSettings).toHaveBeenLastCalledWith('c1', expect.objectContaining({ abbreviation: '/hello', folder: 'Replies' }));
    expect(onClose).toHaveBeenCalled();
  });
});
