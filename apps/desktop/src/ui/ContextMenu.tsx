// The context menu and its controller: a window makes one controller, opens it at the pointer or under
// the control that was clicked from the keyboard, and draws `menu` somewhere in its tree.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent, MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Glyph } from './Glyph.tsx';
import type { GlyphName } from './Glyph.tsx';

export type MenuItem =
  | { readonly kind: 'item'; readonly label: string; readonly icon?: GlyphName; readonly onSelect: () => void; readonly disabled?: boolean; readonly danger?: boolean; readonly checked?: boolean }
  | { readonly kind: 'separator' }
  | { readonly kind: 'submenu'; readonly label: string; readonly icon?: GlyphName; readonly items: readonly MenuItem[]; readonly disabled?: boolean };

export const MENU_MIN_WIDTH = 210;
const EDGE = 4;

export interface Point {
  readonly x: number;
  readonly y: number;
}

/**
 * Where a menu of `size` opened at `point` goes inside a window of `view`: moved left when its right
 * edge would pass the window, above the point with `above`, moved up when its bottom would pass the
 * window, and at least 4 px from the top and left.
 */
export function placeMenu(point: Point, size: { width: number; height: number }, view: { width: number; height: number }, above = false): Point {
  let x = point.x;
  if (x + size.width > view.width - EDGE) x = Math.max(EDGE, view.width - size.width - EDGE);
  let y = above ? point.y - size.height : point.y;
  if (y + size.height > view.height - EDGE) y = Math.max(EDGE, view.height - size.height - EDGE);
  else y = Math.max(EDGE, y);
  return { x: Math.max(EDGE, x), y };
}

interface OpenMenu {
  readonly point: Point;
  readonly items: readonly MenuItem[];
  readonly above: boolean;
}

export interface ContextMenuController {
  open(event: ReactMouseEvent | MouseEvent, items: readonly MenuItem[]): void;
  openAt(point: Point, items: readonly MenuItem[], above?: boolean): void;
  close(): void;
  readonly isOpen: boolean;
  readonly menu: ReactNode;
}

/** A window's context menu. */
export function useContextMenu(): ContextMenuController {
  const [state, setState] = useState<OpenMenu | null>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const remember = () => {
    returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  };
  const openAt = useCallback((point: Point, items: readonly MenuItem[], above = false) => {
    if (items.length === 0) return;
    remember();
    setState({ point, items, above });
  }, []);
  const open = useCallback((event: ReactMouseEvent | MouseEvent, items: readonly MenuItem[]) => {
    event.preventDefault();
    if (items.length === 0) return;
    remember();
    const target = event.currentTarget;
    // A click made from the keyboard has no pointer detail: the menu opens under the control.
    if (event.type === 'click' && event.detail === 0 && target instanceof Element) {
      const box = target.getBoundingClientRect();
      setState({ point: { x: box.left, y: box.bottom + 4 }, items, above: false });
      return;
    }
    setState({ point: { x: event.clientX, y: event.clientY }, items, above: false });
  }, []);
  const close = useCallback(() => {
    setState(null);
    const back = returnFocus.current;
    returnFocus.current = null;
    if (back?.isConnected === true) back.focus({ preventScroll: true });
  }, []);
  return useMemo(
    () => ({
      open,
      openAt,
      close,
      isOpen: state !== null,
      menu: state === null ? null : <MenuPanel key={`${state.point.x},${state.point.y}`} {...state} onClose={close} />,
    }),
    [open, openAt, close, state],
  );
}

const enabledItems = (panel: HTMLElement | null): HTMLElement[] =>
  panel === null ? [] : [...panel.querySelectorAll<HTMLElement>(':scope > [role="menuitem"]:not([aria-disabled="true"]), :scope > [role="menuitemcheckbox"]:not([aria-disabled="true"])')];

function MenuPanel({ point, items, above, onClose, depth = 0, onBack }: OpenMenu & { onClose: () => void; depth?: number; onBack?: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Point>(point);
  const [sub, setSub] = useState<{ index: number; point: Point } | null>(null);

  useLayoutEffect(() => {
    const panel = ref.current;
    if (panel === null) return;
    const box = panel.getBoundingClientRect();
    setPlace(placeMenu(point, { width: box.width, height: box.height }, { width: window.innerWidth, height: window.innerHeight }, above));
    enabledItems(panel)[0]?.focus({ preventScroll: true });
  }, [point, above]);

  useEffect(() => {
    if (depth > 0) return undefined;
    const outside = (event: Event) => {
      if (event.target instanceof Element && event.target.closest('[data-context-menu]') !== null) return;
      onClose();
    };
    const anyScroll = (event: Event) => {
      if (event.target instanceof Element && event.target.closest('[data-context-menu]') !== null) return;
      onClose();
    };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('contextmenu', outside, true);
    window.addEventListener('scroll', anyScroll, true);
    window.addEventListener('resize', onClose);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('contextmenu', outside, true);
      window.removeEventListener('scroll', anyScroll, true);
      window.removeEventListener('resize', onClose);
    };
  }, [depth, onClose]);

  const openSub = (index: number, entry: HTMLElement) => {
    const box = entry.getBoundingClientRect();
    const left = box.right + MENU_MIN_WIDTH > window.innerWidth;
    setSub({ index, point: { x: left ? box.left - MENU_MIN_WIDTH : box.right, y: box.top - 6 } });
  };

  const onKeyDown = (event: ReactKeyboardEvent) => {
    const all = enabledItems(ref.current);
    const at = all.indexOf(document.activeElement as HTMLElement);
    const go = (index: number) => {
      event.preventDefault();
      event.stopPropagation();
      all[(index + all.length) % all.length]?.focus({ preventScroll: true });
    };
    switch (event.key) {
      case 'ArrowDown':
        go(at + 1);
        break;
      case 'ArrowUp':
        go(at < 0 ? all.length - 1 : at - 1);
        break;
      case 'Home':
        go(0);
        break;
      case 'End':
        go(all.length - 1);
        break;
      case 'ArrowRight': {
        const focused = document.activeElement as HTMLElement | null;
        const index = Number(focused?.dataset.index);
        if (focused?.getAttribute('aria-haspopup') === 'menu' && Number.isInteger(index)) {
          event.preventDefault();
          event.stopPropagation();
          openSub(index, focused);
        }
        break;
      }
      case 'ArrowLeft':
        if (onBack !== undefined) {
          event.preventDefault();
          event.stopPropagation();
          onBack();
        }
        break;
      case 'Escape':
        if (event.defaultPrevented) return;
        event.preventDefault();
        event.stopPropagation();
        onClose();
        break;
      default:
    }
  };

  const openItem = sub === null ? undefined : items[sub.index];
  const panel = (
    <div
      ref={ref}
      role="menu"
      className="context-menu"
      data-context-menu={depth}
      style={{ position: 'fixed', left: place.x, top: place.y, minWidth: MENU_MIN_WIDTH, zIndex: 1000 + depth }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {items.map((item, index) => {
        if (item.kind === 'separator') return <div key={`sep-${index}`} role="separator" className="context-menu-separator" />;
        const disabled = item.disabled === true;
        const isSub = item.kind === 'submenu';
        const checked = item.kind === 'item' && item.checked === true;
        const icon: GlyphName | undefined = checked ? 'check' : item.icon;
        return (
          <div
            key={`${index}-${item.label}`}
            role={item.kind === 'item' && item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem'}
            {...(item.kind === 'item' && item.checked !== undefined ? { 'aria-checked': checked } : {})}
            {...(isSub ? { 'aria-haspopup': 'menu' as const, 'aria-expanded': sub?.index === index } : {})}
            aria-disabled={disabled || undefined}
            tabIndex={-1}
            data-index={index}
            className={['context-menu-item', item.kind === 'item' && item.danger === true ? 'is-danger' : '', disabled ? 'is-disabled' : ''].filter(Boolean).join(' ')}
            onPointerEnter={(event) => {
              if (disabled) return;
              if (isSub) openSub(index, event.currentTarget);
              else setSub(null);
            }}
            onClick={(event) => {
              if (disabled) return;
              if (item.kind === 'submenu') openSub(index, event.currentTarget);
              else if (item.kind === 'item') {
                onClose();
                item.onSelect();
              }
            }}
            onKeyDown={(event) => {
              if ((event.key === 'Enter' || event.key === ' ') && !disabled) {
                event.preventDefault();
                event.currentTarget.click();
              }
            }}
          >
            <span className="context-menu-icon">{icon === undefined ? null : <Glyph name={icon} size={16} />}</span>
            <span className="context-menu-label">{item.label}</span>
            {isSub ? <Glyph name="chevronRight" size={14} /> : null}
          </div>
        );
      })}
      {openItem?.kind === 'submenu' && openItem.disabled !== true && sub !== null ? (
        <MenuPanel
          point={sub.point}
          items={openItem.items}
          above={false}
          onClose={onClose}
          depth={depth + 1}
          onBack={() => {
            const index = sub.index;
            setSub(null);
            ref.current?.querySelector<HTMLElement>(`[data-index="${index}"]`)?.focus({ preventScroll: true });
          }}
        />
      ) : null}
    </div>
  );
  // Every level sits on the document itself: a fixed panel inside an animated one would be placed
  // against its parent instead of the window.
  return createPortal(panel, document.body);
}
