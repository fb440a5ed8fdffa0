// What the tray and the global shortcuts ask of the main window: come forward, open settings, the
// updates, a clip or the library, create a clip, run the paste stack; and the native list catching up
// after a capture.
import { useEffect } from 'react';
import type { Dispatch } from 'react';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { showHud } from '@vondo/core/platform/hud';
import { clipRepo } from '../../library/clip-repo.ts';
import type { NavigationAction } from './navigation.ts';
import { startStackAlert } from '../../main-window/start-stack.ts';

export function useWindowEvents(dispatch: Dispatch<NavigationAction>, focusSearch: () => void, nativeShown: boolean): void {
  useEffect(() => {
    const stops = [
      desktopBridge.tray.onWindowShown(() => {
        dispatch({ type: 'window-shown' });
        focusSearch();
      }),
      desktopBridge.tray.onOpenSettings(() => dispatch({ type: 'open-settings', tab: 'General' })),
      desktopBridge.tray.onOpenUpdates((check) => dispatch({ type: 'open-settings', tab: 'General', checkUpdates: check === true })),
      desktopBridge.tray.onOpenClip((clipId) => dispatch({ type: 'open-clip', id: clipId })),
      desktopBridge.tray.onOpenLibrary((target) => {
        dispatch({ type: 'show', view: target?.stack === true ? 'stack' : 'all', closeDetail: true });
        if (typeof target?.search === 'string') focusSearch();
      }),
      desktopBridge.hotkey.onCreateClip(() => dispatch({ type: 'compose', kind: 'text' })),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [dispatch, focusSearch]);

  // The stack shortcut pressed anywhere: a run starts with the queued clips, its answer on the HUD.
  useEffect(
    () =>
      desktopBridge.hotkey.onStartStack(() => {
        const queued = clipRepo().stack.getSnapshot();
        const run = queued.length === 0 ? Promise.resolve(null) : desktopBridge.clipboard.pasteStack(queued);
        void run.then(
          (answer) => startStackAlert(answer, queued.length),
          () => startStackAlert('failed', queued.length),
        ).then((alert) => (alert === null ? undefined : showHud(alert))).catch(() => undefined);
      }),
    [],
  );

  // A capture saved: the native list catches up, in case its change event was missed.
  useEffect(
    () =>
      desktopBridge.capture.onProgress((progress) => {
        if (progress.phase === 'saved' && nativeShown) void nativeLibrary().syncMainAfterCapture().catch(() => undefined);
      }),
    [nativeShown],
  );
}
