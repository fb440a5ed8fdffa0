// The main window's notices: one short notice at a time, and the undo list stacked above the bottom
// centre, oldest nearest the bottom. Ctrl+Z outside a text field undoes the newest entry while it lives.
import { useCallback, useEffect, useRef, useState } from 'react';
import { NATIVE_ERROR_EVENT } from '@vondo/core/platform/events';
import { isTypingTarget } from '@vondo/core/shortcuts/app-commands';
import { StatusToast, UndoToast } from '../ui/Toast.tsx';
import { addUndoEntry, DEFAULT_NATIVE_ERROR, nativeErrorGate } from './notices.ts';
import type { BulkResult, UndoEntry } from './notices.ts';

export interface Notice {
  readonly message: string;
  readonly loading?: boolean;
  /** Milliseconds until it goes by itself; 0 keeps it. */
  readonly timeoutMs?: number;
}

export interface NoticesApi {
  readonly notice: (Notice & { readonly key: number }) | null;
  readonly undoList: readonly UndoEntry[];
  readonly show: (notice: Notice | string) => void;
  readonly dismissNotice: () => void;
  readonly addResult: (result: BulkResult) => void;
  readonly removeEntry: (key: number) => void;
  /** Whether a native call failed since the page loaded. */
  readonly nativeFailed: boolean;
}

export function useNotices(): NoticesApi {
  const [notice, setNotice] = useState<(Notice & { readonly key: number }) | null>(null);
  const [undoList, setUndoList] = useState<readonly UndoEntry[]>([]);
  const [nativeFailed, setNativeFailed] = useState(false);
  const keys = useRef(0);
  const show = useCallback((value: Notice | string) => {
    keys.current += 1;
    setNotice({ ...(typeof value === 'string' ? { message: value } : value), key: keys.current });
  }, []);
  const addResult = useCallback((result: BulkResult) => {
    keys.current += 1;
    const key = keys.current;
    setUndoList((list) => addUndoEntry(list, result, key));
  }, []);
  const removeEntry = useCallback((key: number) => setUndoList((list) => list.filter((entry) => entry.key !== key)), []);
  const dismissNotice = useCallback(() => setNotice(null), []);
  useEffect(() => {
    const gate = nativeErrorGate();
    const heard = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      const message = typeof detail === 'string' && detail !== '' ? detail : DEFAULT_NATIVE_ERROR;
      setNativeFailed(true);
      if (gate(message, Date.now())) show(message);
    };
    window.addEventListener(NATIVE_ERROR_EVENT, heard);
    return () => window.removeEventListener(NATIVE_ERROR_EVENT, heard);
  }, [show]);
  return { notice, undoList, show, dismissNotice, addResult, removeEntry, nativeFailed };
}

export function NoticeLayer({ api }: { api: NoticesApi }) {
  const { notice, undoList, dismissNotice, removeEntry, show } = api;
  useEffect(() => {
    const newest = [...undoList].reverse().find((entry) => entry.undo !== undefined);
    if (newest === undefined) return undefined;
    const press = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.code !== 'KeyZ' || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
      // A text field undoes its own typing; an open dialog keeps the keyboard.
      if (isTypingTarget(event.target) || document.querySelector('[role="dialog"], [role="alertdialog"]') !== null) return;
      event.preventDefault();
      removeEntry(newest.key);
      newest.undo?.().catch((error: unknown) => show(error instanceof Error ? error.message : 'Could not undo'));
    };
    window.addEventListener('keydown', press);
    return () => window.removeEventListener('keydown', press);
  }, [undoList, removeEntry, show]);
  return (
    <>
      {notice === null ? null : (
        <StatusToast key={notice.key} message={notice.message} loading={notice.loading ?? false} timeoutMs={notice.timeoutMs ?? 2_600} onDismiss={dismissNotice} />
      )}
      {undoList.length === 0 ? null : (
        <div className="main-undo-list" aria-label="Undo">
          {undoList
            .slice()
            .reverse()
            .map((entry) => {
              const undo = entry.undo;
              return (
                <UndoToast
                  key={entry.key}
                  inStack
                  message={entry.label}
                  {...(entry.note === undefined ? {} : { note: entry.note })}
                  {...(undo === undefined
                    ? {}
                    : {
                        onUndo: () => {
                          undo().catch((error: unknown) => show(error instanceof Error ? error.message : 'Could not undo'));
                        },
                      })}
                  onDismiss={() => removeEntry(entry.key)}
                />
              );
            })}
        </div>
      )}
    </>
  );
}
