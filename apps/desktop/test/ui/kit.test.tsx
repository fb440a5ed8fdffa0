// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ConfirmDialog, Dialog } from '../../src/ui/Dialog';
import { CODE_PIECE_LINES, HighlightedCode } from '../../src/ui/HighlightedCode';
import { highlightCode, highlightLanguage, splitHighlightedLines } from '../../src/ui/highlight';
import { placeMenu, useContextMenu } from '../../src/ui/ContextMenu';
import type { MenuItem } from '../../src/ui/ContextMenu';
import { ShortcutChord, chordParts } from '../../src/ui/KeyCap';
import { StatusToast, UndoToast } from '../../src/ui/Toast';
import { pasteNotice } from '../../src/ui/paste-notice';
import { kindFilterHas, kindFilterRecordTypes, shownSyncState } from '../../src/ui/kinds';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('key caps', () => {
  it.each([
    ['Ctrl++', ['Ctrl', '+']],
    ['Home / End', ['Home / End']],
    ['Ctrl+Shift+K', ['Ctrl', 'Shift', 'K']],
    ['Alt+1-9', ['Alt', '1-9']],
    ['+ −', ['+ −']],
    ['⌘⇧K', ['⌘', '⇧', 'K']],
  ])('%s', (keys, caps) => {
    expect(chordParts(keys)).toEqual(caps);
  });

  it('draws one cap per part, labelled with the whole text', () => {
    render(<ShortcutChord keys="Ctrl++" />);
    const chord = screen.getByRole('img', { name: 'Ctrl++' });
    expect([...chord.querySelectorAll('kbd')].map((cap) => cap.textContent)).toEqual(['Ctrl', '+']);
  });
});

describe('dialogs', () => {
  function Nested({ onOuter, onInner }: { onOuter: () => void; onInner: () => void }) {
    const [inner, setInner] = useState(false);
    return (
      <Dialog title="Outer" onClose={onOuter}>
        <button type="button" onClick={() => setInner(true)}>
          Outer button
        </button>
        {inner ? (
          <Dialog
            title="Inner"
            onClose={() => {
              onInner();
              setInner(false);
            }}
          >
            <button type="button">Inner first</button>
            <button type="button">Inner last</button>
          </Dialog>
        ) : null}
      </Dialog>
    );
  }

  it('Escape closes only the innermost dialog, and the focus goes back', () => {
    const onOuter = vi.fn();
    const onInner = vi.fn();
    render(<Nested onOuter={onOuter} onInner={onInner} />);
    const opener = screen.getByRole('button', { name: 'Outer button' });
    expect(document.activeElement).toBe(opener);
    fireEvent.click(opener);
    const innerFirst = screen.getByRole('button', { name: 'Inner first' });
    expect(document.activeElement).toBe(innerFirst);
    fireEvent.keyDown(innerFirst, { key: 'Escape' });
    expect(onInner).toHaveBeenCalledTimes(1);
    expect(onOuter).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog', { name: 'Inner' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Outer button' }));
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' });
    expect(onOuter).toHaveBeenCalledTimes(1);
  });

  it('keeps Tab inside and starts a confirmation on Cancel', () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="Delete clip?" body="It goes to the trash." confirmLabel="Delete" onCancel={() => undefined} onConfirm={onConfirm} />);
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const confirm = screen.getByRole('button', { name: 'Delete' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Tab' });
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(confirm, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(confirm);
    expect(screen.getByRole('dialog', { name: 'Delete clip?' })).toBeTruthy();
  });
});

describe('toasts', () => {
  // element, time it must still be there, time it must be gone (null: never goes)
  it.each([
    ['undo toast with a note', <UndoToast key="a" message="Deleted" note="3 clips" onDismiss={() => undefined} />, 11_999, 12_000],
    ['undo toast without a note', <UndoToast key="b" message="Deleted" onDismiss={() => undefined} />, 7_999, 8_000],
    ['status toast', <StatusToast key="c" message="Saved" onDismiss={() => undefined} />, 1_799, 1_800],
    ['status toast that stays', <StatusToast key="d" message="Saving" timeoutMs={0} onDismiss={() => undefined} />, 600_000, null],
  ] as const)('%s', (_name, element, stillAt, goneAt) => {
    vi.useFakeTimers();
    const onDismiss = vi.fn();
    render({ ...element, props: { ...element.props, onDismiss } });
    act(() => vi.advanceTimersByTime(stillAt));
    expect(onDismiss).not.toHaveBeenCalled();
    if (goneAt === null) return;
    act(() => vi.advanceTimersByTime(goneAt - stillAt));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('offers OK labelled Dismiss without an undo', () => {
    render(<UndoToast message="Copied" onDismiss={() => undefined} />);
    expect(screen.getByRole('button', { name: 'Dismiss' }).textContent).toBe('OK');
  });
});

describe('highlighted code', () => {
  it('reads the clip languages the highlighter knows', () => {
    expect(['Shell', ' HTML ', 'c#', 'C++', 'Go', 'brainfuck', undefined].map(highlightLanguage)).toEqual([
      'bash',
      'xml',
      'csharp',
      'cpp',
      'go',
      undefined,
      undefined,
    ]);
  });

  it('shows 100,001 characters plain, with line numbers when asked', () => {
    const code = `${'a'.repeat(50_000)}\n<b>${'c'.repeat(49_997)}`;
    expect(code.length).toBe(100_001);
    const { container } = render(<HighlightedCode code={code} language="javascript" lineNumbers />);
    expect(container.querySelector('span[class^="hljs-"]')).toBeNull();
    expect([...container.querySelectorAll('.code-line-number')].map((cell) => cell.textContent)).toEqual(['1', '2']);
    expect(container.querySelectorAll('.code-line')[1]?.textContent?.startsWith('<b>')).toBe(true);
  });

  it('balances a string token across two lines', () => {
    const markup = highlightCode('const s = `one\ntwo`;', 'javascript') ?? '';
    const lines = splitHighlightedLines(markup);
    expect(lines).toHaveLength(2);
    for (const line of lines) {
      expect(line.match(/<span/g)?.length).toBe(line.match(/<\/span>/g)?.length);
    }
    expect(lines[1]).toMatch(/^<span class="hljs-string">two`<\/span>/);
  });

  it('draws long code in pieces of whole, balanced lines that read back as the code', () => {
    // A block comment opened on the piece's last line and closed on the next piece's first line.
    const lines = Array.from({ length: 2 * CODE_PIECE_LINES + 10 }, (_, line) => `let v${line} = ${line};`);
    lines[CODE_PIECE_LINES - 1] = '/* across';
    lines[CODE_PIECE_LINES] = 'the join */';
    const code = lines.join('\n');
    const { container } = render(<HighlightedCode code={code} language="javascript" />);
    const pieces = [...container.querySelectorAll('pre > code')];
    expect(pieces).toHaveLength(3);
    expect(pieces.map((piece) => piece.textContent).join('\n')).toBe(code);
    expect(pieces[1]?.firstElementChild?.className).toBe('hljs-comment');
    expect(pieces[1]?.firstElementChild?.textContent).toBe('the join */');
  });

  it('draws markup in any clip text as inert text', () => {
    const hostile = '<img src=x onerror="window.__ran=1">';
    for (const language of ['javascript', 'xml', undefined]) {
      const { container, unmount } = render(<HighlightedCode code={hostile} {...(language === undefined ? {} : { language })} lineNumbers={language === 'xml'} />);
      expect(container.querySelector('img')).toBeNull();
      expect(container.textContent).toContain(hostile);
      unmount();
    }
  });
});

describe('context menu', () => {
  it('stays 4 px inside the window when opened at the bottom-right corner', () => {
    const view = { width: 800, height: 600 };
    expect(placeMenu({ x: 799, y: 599 }, { width: 220, height: 300 }, view)).toEqual({ x: 576, y: 296 });
    expect(placeMenu({ x: 10, y: 100 }, { width: 220, height: 80 }, view, true)).toEqual({ x: 10, y: 20 });
    expect(placeMenu({ x: 0, y: 0 }, { width: 900, height: 700 }, view)).toEqual({ x: 4, y: 4 });
  });

  function Host({ items }: { items: readonly MenuItem[] }) {
    const menu = useContextMenu();
    return (
      <>
        <button type="button" onContextMenu={(event) => menu.open(event, items)}>
          Card
        </button>
        {menu.menu}
      </>
    );
  }

  it('opens nothing for no items; focuses, walks and selects the enabled ones', () => {
    const { unmount } = render(<Host items={[]} />);
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Card' }));
    expect(screen.queryByRole('menu')).toBeNull();
    unmount();

    const onCopy = vi.fn();
    const onDelete = vi.fn();
    render(
      <Host
        items={[
          { kind: 'item', label: 'Open', onSelect: () => undefined, disabled: true },
          { kind: 'item', label: 'Copy', onSelect: onCopy },
          { kind: 'separator' },
          { kind: 'submenu', label: 'Add to collection', items: [{ kind: 'item', label: 'No collections yet', onSelect: () => undefined, disabled: true }] },
          { kind: 'item', label: 'Delete', onSelect: onDelete, danger: true },
        ]}
      />,
    );
    const card = screen.getByRole('button', { name: 'Card' });
    card.focus();
    fireEvent.contextMenu(card);
    const menu = screen.getByRole('menu');
    expect(document.activeElement?.textContent).toBe('Copy');
    fireEvent.keyDown(menu, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('Delete');
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Copy');
    fireEvent.keyDown(menu, { key: 'End' });
    fireEvent.click(document.activeElement as Element);
    expect(onDelete).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(card);
    fireEvent.click(screen.queryByText('Open') ?? document.body);
    expect(onCopy).not.toHaveBeenCalled();
  });
});

describe('words', () => {
  it('reads the paste notice of a paste that could only be copied', () => {
    expect(pasteNotice('Copied to the clipboard, but the focused app refused synthetic keys. Press Ctrl+V in the target app.')).toEqual({
      title: 'Copied. Press Ctrl+V to paste',
      detail: 'The focused app refused synthetic keys.',
    });
    expect(pasteNotice('Copied to the clipboard, but macOS blocked it. Press ⌘V in the target app')?.detail).toBe('macOS blocked it.');
    expect(pasteNotice('Pasted')).toBeNull();
  });

  it('files kinds under their filters and names the sync state', () => {
    expect([kindFilterHas('text', 'template'), kindFilterHas('link', 'url'), kindFilterHas('bogus', 'text'), kindFilterHas('secret', 'secret')]).toEqual([
      true,
      true,
      false,
      true,
    ]);
    expect([kindFilterRecordTypes('text'), kindFilterRecordTypes('secret'), kindFilterRecordTypes('bogus')]).toEqual([['text', 'tracking'], ['password'], []]);
    expect([shownSyncState('device-unpaired'), shownSyncState('synced', true), shownSyncState('offline')]).toEqual(['removed', 'local', 'offline']);
  });
});
