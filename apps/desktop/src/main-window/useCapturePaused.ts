// Whether capture is paused, as the back end reports it, and the command that flips it.
import { useCallback, useState } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export interface CaptureSwitch {
  readonly paused: boolean;
  /** Pauses a running capture or resumes a paused one; a failure is told through `onError`. */
  readonly toggle: () => void;
}

export function useCapturePaused(onError: (message: string) => void): CaptureSwitch {
  const [paused, setPaused] = useState(false);
  useAsyncEffect((live) => {
    void desktopBridge.capture
      .getState()
      .then((state) => live() && setPaused(state.paused))
      .catch(() => undefined);
    const stop = desktopBridge.capture.onStateChanged((state) => setPaused(state.paused));
    return () => {
      stop();
    };
  }, []);
  const toggle = useCallback(() => {
    void desktopBridge.capture
      .getState()
      .then((state) => desktopBridge.capture.setPaused(!state.paused))
      .then((state) => setPaused(state.paused))
      .catch((error: unknown) => onError(error instanceof Error ? error.message : 'Could not change capture'));
  }, [onError]);
  return { paused, toggle };
}
