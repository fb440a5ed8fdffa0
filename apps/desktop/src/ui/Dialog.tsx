// Dialogs of the kit: a layer over the document, a modal dialog that owns the focus while it is open,
// and the confirmation dialog.
//
// Escape closes only the innermost dialog: the dialog that takes an Escape prevents its default, and
// every other handler ignores an Escape whose default is already prevented.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import type { FormEvent, KeyboardEvent as ReactKeyboardEvent, ReactNode, RefObject } from 'react';
import { createPortal } from 'react-dom';
import { FOCUSABLE, keepTabInside } from './focus-trap.ts';
import { Button } from './Button.tsx';
import { Glyph } from './Glyph.tsx';

/** Puts its content on a layer over the whole document. */
export function DialogLayer({ strong = false, children }: { strong?: boolean; children?: ReactNode }) {
  return createPortal(<div className={strong ? 'dialog-layer dialog-layer-strong' : 'dialog-layer'}>{children}</div>, document.body);
}

export type InitialFocus = 'first' | 'last' | (string & {});

function focusTarget(dialog: HTMLElement, initialFocus: InitialFocus): HTMLElement {
  if (initialFocus !== 'first' && initialFocus !== 'last') return dialog.querySelector<HTMLElement>(initialFocus) ?? dialog;
  const all = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)];
  return (initialFocus === 'first' ? all[0] : all.at(-1)) ?? dialog;
}

// Open dialogs by the order they were first drawn: a dialog drawn inside another opens after it, and
// the outer one leaves the focus to it even though its own effect runs last.
let drawn = 0;
const openDialogs = new Set<number>();

export interface DialogProps {
  title: string;
  /** The dialog's accessible name when it differs from the title shown. */
  label?: string;
  description?: string;
  /** Drawn before the title, such as an icon tile. */
  leading?: ReactNode;
  onClose: () => void;
  initialFocus?: InitialFocus;
  closeOnBackdrop?: boolean;
  width?: number;
  /** `alertdialog` for a question that interrupts, such as one before a loss that cannot be undone. */
  role?: 'dialog' | 'alertdialog';
  /** Makes the dialog a form: Enter in a field and its submit button call this. */
  onSubmit?: (event: FormEvent) => void;
  children?: ReactNode;
}

/** A modal dialog on a backdrop; focus starts inside, Tab stays inside and goes back when it closes. */
export function Dialog({ title, label, description, leading, onClose, initialFocus = 'first', closeOnBackdrop = true, width = 480, role = 'dialog', onSubmit, children }: DialogProps) {
  const ref = useRef<HTMLElement>(null);
  const Box = onSubmit === undefined ? 'div' : 'form';
  const titleId = useId();
  const descriptionId = useId();
  const [order] = useState(() => {
    drawn += 1;
    return drawn;
  });
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const innerOpen = [...openDialogs].some((other) => other > order);
    openDialogs.add(order);
    if (ref.current !== null && !innerOpen) focusTarget(ref.current, initialFocus).focus({ preventScroll: true });
    return () => {
      openDialogs.delete(order);
      if (before?.isConnected === true) before.focus({ preventScroll: true });
    };
    // The focus is placed once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === 'Escape') {
      if (event.defaultPrevented) return;
      event.preventDefault();
      event.stopPropagation();
      closeRef.current();
      return;
    }
    keepTabInside(event, ref.current);
  };

  return (
    <DialogLayer>
      <div
        className="dialog-backdrop"
        onPointerDown={(event) => {
          if (closeOnBackdrop && event.target === event.currentTarget) onClose();
        }}
      />
      <Box
        ref={ref as RefObject<HTMLDivElement & HTMLFormElement>}
        role={role}
        aria-modal="true"
        {...(label === undefined ? { 'aria-labelledby': titleId } : { 'aria-label': label })}
        {...(description === undefined ? {} : { 'aria-describedby': descriptionId })}
        tabIndex={-1}
        className="kit-dialog thin-scroll"
        style={{ width, maxWidth: 'calc(100vw - 28px)', maxHeight: 'calc(100vh - 28px)' }}
        onKeyDown={onKeyDown}
        {...(onSubmit === undefined ? {} : { onSubmit })}
      >
        <div className="kit-dialog-head">
          {leading}
          <div>
            <h2 id={titleId} className="kit-dialog-title">
              {title}
            </h2>
            {description === undefined ? null : (
              <p id={descriptionId} className="kit-dialog-description">
                {description}
              </p>
            )}
          </div>
        </div>
        {children}
      </Box>
    </DialogLayer>
  );
}

/** Asks before something that cannot be taken back; the focus starts on "Cancel". */
export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  onCancel,
  onConfirm,
}: {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog
      title={title}
      onClose={onCancel}
      width={420}
      initialFocus="[data-confirm-cancel]"
      leading={
        <span className="confirm-tile" aria-hidden="true">
          <Glyph name="warning" size={22} />
        </span>
      }
    >
      <div className="confirm-body">{body}</div>
      <div className="kit-dialog-actions">
        <Button data-confirm-cancel="" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant="danger" onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </div>
    </Dialog>
  );
}
