// The Capture tab's status card: whether copies are being saved, pausing for a while or until resumed,
// and restarting the clipboard monitor when it stopped. The state is read when the card is shown, on
// every capture change and every second while it stays shown.
import { useCallback, useState } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import type { CaptureState } from '@vondo/core/platform/bridge';
import { Button } from '../ui/Button.tsx';
import { StatusBanner } from '../ui/Rows.tsx';
import { captureStatusView, PAUSE_CHOICES } from './capture-status.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export const CAPTURE_REFRESH_MS = 1_000;

export function CaptureStatusCard() {
  const [state, setState] = useState<CaptureState | null>(null);
  const [busy, setBusy] = useState(false);

  useAsyncEffect((live) => {
    const show = (next: CaptureState) => {
      if (live()) setState(next);
    };
    const refresh = () => void desktopBridge.capture.getState().then(show, () => undefined);
    refresh();
    const timer = setInterval(refresh, CAPTURE_REFRESH_MS);
    const stop = desktopBridge.capture.onStateChanged(show);
    return () => {
      clearInterval(timer);
      stop();
    };
  }, []);

  const run = useCallback((change: () => Promise<CaptureState>) => {
    setBusy(true);
    void change()
      .then(setState, () => undefined)
      .finally(() => setBusy(false));
  }, []);

  const view = captureStatusView(state);
  let actions;
  if (view.action === 'restart') {
    actions = (
      <Button disabled={busy} onClick={() => run(() => desktopBridge.capture.restartMonitor())}>
        Restart monitor
      </Button>
    );
  } else if (view.action === 'resume') {
    actions = (
      <Button disabled={busy} onClick={() => run(() => desktopBridge.capture.setPaused(false))}>
        Resume now
      </Button>
    );
  } else {
    actions = (
      <span className="capture-pause-choices" role="group" aria-label="Pause capture">
        {PAUSE_CHOICES.map((choice) => (
          <Button key={choice.label} disabled={busy} onClick={() => run(() => desktopBridge.capture.setPaused(true, choice.minutes))}>
            {choice.label}
          </Button>
        ))}
      </span>
    );
  }
  return (
    <div className="capture-status-card" role="status" aria-live="polite" data-tone={view.tone}>
      <StatusBanner tone={view.tone} title={view.title} detail={view.detail} action={actions} />
    </div>
  );
}
