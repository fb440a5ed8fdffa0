// The question a local program's request for the sync group key waits on: the back end asks through
// `cli://key-request` and hands the key over only when the user allows it here.
import { useState } from 'react';
import { BACK_END_EVENTS } from '@vondo/core/platform/events';
import { invoke, listen } from '@vondo/core/transport/shell';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

const answer = (requestId: string, approved: boolean) =>
  invoke('answer_cli_key_request', { requestId, approved }).catch(() => undefined);

const requestIdOf = (payload: unknown): string | null => {
  const id = (payload as { requestId?: unknown } | null)?.requestId;
  return typeof id === 'string' ? id : null;
};

export function CliKeyRequest() {
  const [waiting, setWaiting] = useState<readonly string[]>([]);
  useAsyncEffect((live) => {
    let stop: (() => void) | undefined;
    void listen(BACK_END_EVENTS.cliKeyRequest, ({ payload }) => {
      const id = requestIdOf(payload);
      if (id !== null) setWaiting((ids) => [...ids, id]);
    }).then((unlisten) => {
      if (live()) stop = unlisten;
      else unlisten();
    }).catch(() => undefined);
    return () => {
      stop?.();
    };
  }, []);

  const current = waiting[0];
  if (current === undefined) return null;
  const settle = (approved: boolean) => {
    setWaiting((ids) => ids.slice(1));
    void answer(current, approved);
  };
  return (
    <ConfirmDialog
      title="Give a program the sync key?"
      body="A program on this computer asks for Vondo's sync key. With it, the program can read every clip you sync. Allow it only if you started that program yourself."
      confirmLabel="Allow"
      onCancel={() => settle(false)}
      onConfirm={() => settle(true)}
    />
  );
}
