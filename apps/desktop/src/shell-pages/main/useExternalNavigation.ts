// What links, shortcuts and offers from outside the page may do to the main window.
import { useMemo } from 'react';
import type { Dispatch } from 'react';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { ALL_VIEW } from '../../grid/library-view.ts';
import type { WindowNavigation } from '../../requests/ExternalRequests.tsx';
import type { NoticesApi } from '../../main-window/Notices.tsx';
import type { NavigationAction } from './navigation.ts';
import { FOCUS_SEARCH_EVENT } from '../../main-window/SearchField.tsx';

export interface ExternalNavigationInputs {
  readonly dispatch: Dispatch<NavigationAction>;
  readonly showNotice: NoticesApi['show'];
  /** The back end's list is shown: a clip read from it has its body only once read in full. */
  readonly nativeShown: boolean;
  readonly openOnboarding: (step: string) => void;
}

export function useExternalNavigation({ dispatch, showNotice, nativeShown, openOnboarding }: ExternalNavigationInputs): WindowNavigation {
  return useMemo<WindowNavigation>(
    () => ({
      closeSettings: () => dispatch({ type: 'close-settings' }),
      showAll: () => dispatch({ type: 'library-view', view: ALL_VIEW, show: true }),
      showSnippets: () => dispatch({ type: 'library-view', view: { kind: 'snippets' }, show: true }),
      showCollection: (id) => dispatch({ type: 'library-view', view: { kind: 'collection', id }, show: true, closeDetail: true }),
      showTransfers: () => dispatch({ type: 'show', view: 'transfers', closeDetail: true, keepSettings: true }),
      openClip: (id) => dispatch({ type: 'detail', id }),
      openSettings: () => dispatch({ type: 'open-settings', tab: 'General' }),
      openPairing: () => openOnboarding('pairing'),
      focusSearch: (query) => requestAnimationFrame(() => window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT, { detail: query }))),
      notice: showNotice,
      paste: async (clip) => {
        const full = nativeShown && clip.body === undefined ? ((await nativeLibrary().detail(clip.id)) ?? clip) : clip;
        return desktopBridge.clipboard.paste(full, { plainText: true });
      },
      copy: async (clip) => {
        const full = nativeShown && clip.body === undefined ? ((await nativeLibrary().detail(clip.id)) ?? clip) : clip;
        await desktopBridge.clipboard.copy(full);
      },
    }),
    [dispatch, showNotice, nativeShown, openOnboarding],
  );
}
