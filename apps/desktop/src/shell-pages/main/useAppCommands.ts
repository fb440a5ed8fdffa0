// The window's in-app commands: the host they act through, their run by id (the palette's way in),
// and their keys pressed anywhere in the window.
import { useCallback, useEffect, useMemo } from 'react';
import type { Dispatch } from 'react';
import { commandForPress, isTypingTarget, runAppCommand } from '@vondo/core/shortcuts/app-commands';
import type { AppCommandHost, AppCommandId } from '@vondo/core/shortcuts/app-commands';
import type { NamedAccelerator } from '@vondo/core/shortcuts/keys';
import { holdsKeys, paletteOrHelp } from './navigation.ts';
import type { NavigationAction, Overlay } from './navigation.ts';
import { isEmptySearchField } from '../../main-window/SearchField.tsx';

export interface AppCommandsInputs {
  readonly dispatch: Dispatch<NavigationAction>;
  readonly overlay: Overlay | null;
  /** The setup flow is shown: it keeps the keys. */
  readonly onboardingShown: boolean;
  readonly shortcuts: readonly NamedAccelerator[];
  readonly focusSearch: () => void;
  readonly openOnboarding: (step: string) => void;
  readonly toggleCapture: () => void;
}

/** Returns the run by id. */
export function useAppCommands({ dispatch, overlay, onboardingShown, shortcuts, focusSearch, openOnboarding, toggleCapture }: AppCommandsInputs): (id: AppCommandId) => void {
  const host = useMemo<AppCommandHost>(
    () => ({
      show: (place) => dispatch({ type: 'show', view: place, closeDetail: place === 'transfers' }),
      openSettings: (page = 'General') => dispatch({ type: 'open-settings', tab: page }),
      openComposer: () => dispatch({ type: 'compose', kind: 'text' }),
      toggleOverlay: (shown) => dispatch({ type: 'toggle-overlay', overlay: shown }),
      focusSearch,
      openOnboarding,
      toggleCapture,
    }),
    [dispatch, focusSearch, openOnboarding, toggleCapture],
  );
  const run = useCallback((id: AppCommandId) => runAppCommand(id, host), [host]);
  const overlayOpen = paletteOrHelp(overlay);
  const modalOpen = onboardingShown || holdsKeys(overlay);
  useEffect(() => {
    const press = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if (event.target instanceof Element && event.target.closest('.shortcut-capture') !== null) return;
      const typing = isTypingTarget(event.target) && !isEmptySearchField(event.target);
      const id = commandForPress(event, shortcuts, { overlayOpen, typing, modalOpen });
      if (id === undefined) return;
      event.preventDefault();
      run(id);
    };
    window.addEventListener('keydown', press);
    return () => window.removeEventListener('keydown', press);
  }, [shortcuts, overlayOpen, modalOpen, run]);
  return run;
}
