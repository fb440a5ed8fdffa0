// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { ClipCard } from '../../src/cards/ClipCard';
import { QuickPreview } from '../../src/cards/QuickPreview';
import { CardServicesProvider, forgetAppIcons } from '../../src/cards/services';
import type { CardServices } from '../../src/cards/services';
import { cardTime, colourLettering, markedPieces } from '../../src/cards/card-text';
import type { CardClip } from '../../src/cards/card-text';
import { dragFlavours, dragOutNative, fileUrl, pictureFileName, NO_FULL_PICTURE } from '../../src/cards/drag';
import { cardMenuItems } from '../../src/cards/card-menu';
import type { CardMenuActions } from '../../src/cards/card-menu';

afterEach(() => {
  cleanup();
  forgetAppIcons();
  vi.useRealTimers();
});

const NOW = Date.parse('2026-03-01T12:00:00.000Z');

function clip(fields: Partial<CardClip>): CardClip {
  const base: ClipItem = {
    id: 'c1',
    kind: 'text',
    source: 'linux',
    title: 'A title',
    preview: 'preview text',
    createdAt: '2026-03-01T11:00:00.000Z',
    copiedAt: '2026-03-01T11:00:00.000Z',
    favorite: false,
    pinned: false,
    collectionIds: [],
  };
  return { ...base, ...fields } as CardClip;
}

function services(overrides: Partial<CardServices> = {}): CardServices {
  return {
    cachedThumbnail: () => null,
    thumbnail: async () => null,
    subscribeThumbnail: () => () => undefined,
    blobImageUrl: async () => null,
    appIcon: async () => null,
    ...overrides,
  };
}

function renderCard(item: CardClip, given: CardServices = services(), props: { highlight?: string } = {}) {
  return render(
    <CardServicesProvider services={given}>
      <ClipCard clip={item} {...props} />
    </CardServicesProvider>,
  );
}

describe('card direction', () => {
  it('lets the text of a card and its title run in their own direction, so Arabic reads from the right', () => {
    const { container } = renderCard(clip({ kind: 'link', title: 'مرحبا بالعالم', body: 'مرحبا بالعالم، هذا نص' }));
    expect(container.querySelector('.clip-card-title')?.getAttribute('dir')).toBe('auto');
    cleanup();
    const text = renderCard(clip({ kind: 'text', body: 'مرحبا بالعالم، هذا نص' })).container;
    expect(text.querySelector('[data-art="text"] > div')?.getAttribute('dir')).toBe('auto');
  });
});

describe('card art and plate', () => {
  // reason, the plate's title
  it.each([
    ['jwt', 'Auth token'],
    [undefined, 'Concealed'],
    ['something-new', 'Secret'],
  ])('a concealed clip (reason %s) shows nothing of itself', (reason, title) => {
    const secret = clip({
      kind: 'secret',
      concealed: true,
      title: 'Bank login',
      preview: 'hunter2-preview',
      body: 'hunter2-body',
      cardPreview: 'hunter2-card',
      imageUrl: 'shot-checkout',
      ...(reason === undefined ? {} : { sensitiveReason: reason }),
    });
    const { container } = renderCard(secret);
    expect(container.textContent).not.toMatch(/hunter2|Bank login/);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('[data-art="lock"]')).not.toBeNull();
    expect(container.querySelector('.clip-card-title')?.textContent).toBe(title);
  });

  // value, lettering, whether the art is painted with it
  it.each([
    ['#FFF', '#0f1a26', true],
    ['#123', '#ffffff', true],
    ['teal', '#ffffff', false],
    ['#ffff00cc', '#0f1a26', true],
  ])('the colour %s is lettered %s', (value, lettering, painted) => {
    expect(colourLettering(value)).toBe(lettering);
    const { container } = renderCard(clip({ kind: 'color', colorHex: value }));
    const art = container.querySelector<HTMLElement>('[data-art="colour"]');
    expect(art?.style.background === 'var(--surface-2)').toBe(!painted);
  });

  // title, what the document shape shows
  it.each([
    ['report.final.PDF', 'PDF'],
    ['notes', null],
    ['archive.tarball', null],
  ])('a file titled %s', (title, extension) => {
    const { container } = renderCard(clip({ kind: 'file', title }));
    const art = container.querySelector('[data-art="file"]');
    expect(art?.querySelector('svg[data-glyph="file"]') === null).toBe(extension !== null);
    if (extension !== null) expect(art?.textContent).toBe(extension);
  });

  it('draws the same map for an address whatever its case, and another map for another address', () => {
    const seedOf = (text: string) => {
      const { container, unmount } = renderCard(clip({ kind: 'address', body: text }));
      const seed = container.querySelector('[data-art="map"]')?.getAttribute('data-map-seed');
      const html = container.querySelector('[data-art="map"]')?.innerHTML;
      unmount();
      return { seed, html };
    };
    const lower = seedOf('12 harbour lane, portside');
    expect(seedOf('12 Harbour Lane, PORTSIDE')).toEqual(lower);
    expect(seedOf('14 Harbour Lane, Portside').html).not.toBe(lower.html);
  });

  it('marks only searched words of two characters or more, literally', () => {
    expect(markedPieces('Back to it', 'a to')).toEqual([
      { text: 'Back ', hit: false },
      { text: 'to', hit: true },
      { text: ' it', hit: false },
    ]);
    expect(markedPieces('c++ or c', 'c++').filter((piece) => piece.hit).map((piece) => piece.text)).toEqual(['c++']);
    const { container } = renderCard(clip({ kind: 'link', title: 'Tour of the bay', domain: 'example.org' }), services(), { highlight: 'a to' });
    expect([...container.querySelectorAll('mark.search-hit')].map((mark) => mark.textContent)).toEqual(['To']);
  });

  it.each([
    [119, '1h 59m'],
    [120, '2h'],
    [1439, '23h'],
    [1440, '1d'],
    [-5, 'now'],
  ])('copied %i minutes ago reads %s', (minutes, text) => {
    expect(cardTime({ copiedAt: new Date(NOW - minutes * 60_000).toISOString() }, NOW)).toBe(text);
  });

  it('draws markup in the text of every kind as inert text', () => {
    const hostile = '<img src=x onerror="window.__ran=1">';
    for (const kind of ['text', 'code', 'address', 'email', 'link', 'template', 'phone', 'file', 'color'] as const) {
      const { container, unmount } = renderCard(clip({ kind, title: hostile, body: hostile, preview: hostile, domain: hostile }));
      expect(container.querySelector('img[src="x"]')).toBeNull();
      unmount();
    }
  });

  it('asks for a missing thumbnail at most six times, and again on a notice for the clip', async () => {
    vi.useFakeTimers();
    const asked = vi.fn(async () => null);
    let notice: ((id: string | undefined) => void) | undefined;
    renderCard(clip({ kind: 'image', title: 'shot.png' }), services({ thumbnail: asked, subscribeThumbnail: (listener) => ((notice = listener), () => undefined) }));
    for (let step = 0; step < 10; step += 1) await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(asked).toHaveBeenCalledTimes(6);
    act(() => notice?.('other-clip'));
    expect(asked).toHaveBeenCalledTimes(6);
    asked.mockResolvedValueOnce('blob:thumb' as never);
    await act(async () => notice?.('c1'));
    expect(asked).toHaveBeenCalledTimes(7);
    expect(document.querySelector('img')?.getAttribute('src')).toBe('blob:thumb');
  });

  it('asks again when its picture fails to load, as a revoked URL does', async () => {
    // The URL the card was drawn with was replaced (and revoked) before its image loaded.
    const asked = vi.fn(async () => 'blob:newer');
    renderCard(clip({ kind: 'image', title: 'shot.png' }), services({ cachedThumbnail: () => 'blob:revoked', thumbnail: asked }));
    const img = document.querySelector('img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('blob:revoked');
    expect(asked).not.toHaveBeenCalled();
    await act(async () => fireEvent.error(img));
    expect(asked).toHaveBeenCalledTimes(1);
    expect(document.querySelector('img')?.getAttribute('src')).toBe('blob:newer');
  });

  it('falls back to the letter tile when the icon cannot be had, asking once per application', async () => {
    const appIcon = vi.fn(async () => {
      throw new Error('no icon');
    });
    const given = services({ appIcon });
    render(
      <CardServicesProvider services={given}>
        <ClipCard clip={clip({ id: 'a', sourceApp: 'org.gnome.TextEditor' })} />
        <ClipCard clip={clip({ id: 'b', sourceApp: 'org.gnome.TextEditor' })} />
      </CardServicesProvider>,
    );
    await act(async () => undefined);
    expect(appIcon).toHaveBeenCalledTimes(1);
    const tiles = document.querySelectorAll('span.source-app-icon');
    expect(tiles).toHaveLength(2);
    expect(tiles[0]?.textContent).toMatch(/^[A-Z]$/);
  });
});

describe('drag data', () => {
  const library = { plaintext: () => '', htmlFlavor: () => undefined };

  it.each([
    ['Screen: shot', 'image/jpeg', 'Screen- shot.jpg'],
    ['photo.heic', 'image/heic', 'photo.heic'],
    ['  ', undefined, 'Vondo image.png'],
    ['a/b*c?', 'image/svg+xml', 'a-b-c-.svgxml'],
  ])('a picture titled %j as %s is named %s', (title, mime, name) => {
    expect(pictureFileName(title, mime)).toBe(name);
  });

  it('percent-encodes file addresses', () => {
    expect(fileUrl('/home/u/My Docs/a#1%.pdf')).toBe('file:///home/u/My%20Docs/a%231%25.pdf');
    const flavours = new Map(dragFlavours(clip({ kind: 'file', title: 'a#1%.pdf', body: '/home/u/My Docs/a#1%.pdf', mime: 'application/pdf' }), library));
    expect(flavours.get('text/uri-list')).toBe('file:///home/u/My%20Docs/a%231%25.pdf');
    expect(flavours.get('DownloadURL')).toBe('application/pdf:a#1%.pdf:file:///home/u/My%20Docs/a%231%25.pdf');
  });

  it('offers a link as an address and an escaped anchor, and a concealed clip without its preview', () => {
    const link = new Map(dragFlavours(clip({ kind: 'link', title: 'A & "B"', body: 'https://example.org/?a=1&b="2"' }), library));
    expect(link.get('text/uri-list')).toBe('https://example.org/?a=1&b="2"');
    expect(link.get('text/html')).toBe('<a href="https://example.org/?a=1&amp;b=&quot;2&quot;">A &amp; "B"</a>');
    expect(new Map(dragFlavours(clip({ concealed: true, kind: 'secret', preview: '••••' }), library)).get('text/plain')).toBe('');
  });

  it('drags out only inside the shell, and says why a picture cannot be', async () => {
    const invoke = vi.fn(async () => ({ path: '/tmp/x.png', icon: '/tmp/i.png' }));
    const dragLibrary = { ...library, clipboardImageDataUrl: async () => null };
    expect(await dragOutNative({ desktop: false, invoke, library: dragLibrary }, clip({ kind: 'image' }))).toBe(false);
    expect(await dragOutNative({ desktop: true, invoke, library: dragLibrary }, clip({ kind: 'text' }))).toBe(false);
    await expect(dragOutNative({ desktop: true, invoke, library: dragLibrary }, clip({ kind: 'image' }))).rejects.toThrow(NO_FULL_PICTURE);
    await expect(dragOutNative({ desktop: true, invoke: async () => Promise.reject(new Error('')), library: dragLibrary }, clip({ kind: 'file', body: '/x' }))).rejects.toThrow('That clip couldn’t be dragged out');
    expect(invoke).not.toHaveBeenCalled();
    expect(await dragOutNative({ desktop: true, invoke, library: dragLibrary }, clip({ kind: 'image', title: 'Screen: shot', mime: 'image/jpeg', body: 'data:image/jpeg;base64,AAAA' }))).toBe(true);
    expect(invoke.mock.calls.map((call) => (call as unknown[])[0])).toEqual(['prepare_drag_image', 'plugin:drag|start_drag', 'schedule_drag_export_cleanup']);
    expect((invoke.mock.calls[0] as unknown[])[1]).toEqual({ dataUrl: 'data:image/jpeg;base64,AAAA', fileName: 'Screen- shot.jpg' });
  });
});

describe('card menu', () => {
  const actions = new Proxy({}, { get: () => () => undefined }) as CardMenuActions;
  const labels = (item: CardClip, collections = [] as { id: string; name: string }[]) =>
    cardMenuItems(item, { selected: false, collections }, actions).map((entry) => (entry.kind === 'separator' ? '—' : entry.label));

  it('lists the entries a clip allows, in order', () => {
    expect(labels(clip({ kind: 'link', body: 'example.org/page', pinned: true }))).toEqual([
      'Open',
      'Open link in browser',
      '—',
      'Select',
      '—',
      'Copy',
      'Copy as plain text',
      'Paste',
      'Paste as plain text',
      '—',
      'Unpin',
      'Conceal as secret',
      'Add to stack',
      'Add to collection',
      'Duplicate',
      '—',
      'Delete',
    ]);
    expect(labels(clip({ kind: 'image', concealed: true }))).toEqual(['Open', '—', 'Select', '—', 'Copy', 'Paste', '—', 'Pin', 'Stop concealing', 'Add to collection', '—', 'Delete']);
    const submenu = cardMenuItems(clip({}), { selected: true, collections: [] }, actions).find((entry) => entry.kind === 'submenu');
    expect(submenu?.kind === 'submenu' && submenu.items.map((entry) => entry.kind === 'item' && entry.label)).toEqual(['New collection…']);
  });

  it('offers "New collection…" in place of the collections while there are none, where a window can make one', () => {
    const newCollection = vi.fn();
    const withDialog = { ...({ toggleCollection: () => undefined } as unknown as CardMenuActions), newCollection } as CardMenuActions;
    const submenuOf = (menuActions: CardMenuActions, collections: { id: string; name: string }[]) => {
      const found = cardMenuItems(clip({}), { selected: false, collections }, menuActions).find((entry) => entry.kind === 'submenu');
      return found?.kind === 'submenu' ? found.items : [];
    };
    const [offer] = submenuOf(withDialog, []);
    expect(offer).toMatchObject({ label: 'New collection…' });
    if (offer?.kind === 'item') offer.onSelect();
    expect(newCollection).toHaveBeenCalledTimes(1);
    expect(submenuOf(withDialog, [{ id: 'c1', name: 'Work' }]).map((entry) => entry.kind === 'item' && entry.label)).toEqual(['Work']);
    const { newCollection: _none, ...without } = withDialog;
    expect(submenuOf(without as CardMenuActions, [])[0]).toMatchObject({ label: 'No collections yet', disabled: true });
  });
});

describe('quick preview', () => {
  it.each([
    [48, true],
    [47, false],
  ])('a %i-character word offers the wrap switch: %s', (length, offered) => {
    render(<QuickPreview clip={clip({ body: `see ${'x'.repeat(length)} here` })} onClose={() => undefined} onPaste={() => undefined} />);
    expect(screen.queryByRole('button', { name: 'No wrap' }) !== null).toBe(offered);
  });

  it('takes Space, Escape and Enter before the list sees them', () => {
    const onClose = vi.fn();
    const onPaste = vi.fn();
    const list = vi.fn();
    const { container } = render(
      <div onKeyDown={list} tabIndex={0} data-testid="list">
        <QuickPreview clip={clip({ deviceName: '' })} onClose={onClose} onPaste={onPaste} />
      </div>,
    );
    const target = screen.getByTestId('list');
    fireEvent.keyDown(target, { key: ' ' });
    fireEvent.keyDown(target, { key: 'Escape' });
    fireEvent.keyDown(target, { key: 'Enter' });
    expect([onClose.mock.calls.length, onPaste.mock.calls.length, list.mock.calls.length]).toEqual([2, 1, 0]);
    fireEvent.keyDown(target, { key: 'ArrowDown' });
    expect(list).toHaveBeenCalledTimes(1);
    // Without a device name the header shows the relative time alone.
    expect(container.querySelector('.quick-preview-head span:last-child')?.textContent).toMatch(/^\d+[mhd]$/);
  });
});
