// What the main window shows: the place in its workspace, the settings page over it, the open clip,
// the library's view, and the one overlay (palette, help, composer or a dialog) above it all; and every
// move between them, as one transition.
import type { CardClip } from '../../cards/card-text.ts';
import type { ComposerKind } from '../../composer/composer-model.ts';
import { ALL_VIEW, viewListQuery } from '../../grid/library-view.ts';
import type { LibraryView } from '../../grid/library-view.ts';

export type WorkspaceView = 'all' | 'stack' | 'transfers' | 'trash';

/** At most one at a time: each one opened replaces the one before. */
export type Overlay =
  | { readonly kind: 'palette' }
  | { readonly kind: 'help' }
  | { readonly kind: 'composer'; readonly initial: ComposerKind }
  | { readonly kind: 'new-collection' }
  /** The detail's conceal (or stop-concealing) asks first. */
  | { readonly kind: 'conceal'; readonly clip: CardClip };

export interface NavigationState {
  readonly view: WorkspaceView;
  /** The settings page shown over the workspace, or null. */
  readonly settingsTab: string | null;
  readonly openId: string | null;
  readonly overlay: Overlay | null;
  /** Counts the requests to check for updates at once, which the settings' update page follows. */
  readonly updateCheck: number;
  readonly libraryView: LibraryView;
  /** A narrowed view was shown once: the back end's list stays narrowed to what the view asks from then on. */
  readonly narrowedOnce: boolean;
}

export type NavigationAction =
  /** A place of the workspace; settings close unless kept, the open clip closes when asked. */
  | { readonly type: 'show'; readonly view: WorkspaceView; readonly closeDetail?: boolean; readonly keepSettings?: boolean }
  | { readonly type: 'toggle-transfers' }
  /** A settings page; the Trash is one of them, so a window left on the old Trash view returns to the library. */
  | { readonly type: 'open-settings'; readonly tab: string; readonly checkUpdates?: boolean }
  | { readonly type: 'close-settings' }
  | { readonly type: 'toggle-settings' }
  /** A clip shown from elsewhere: the library comes forward with it open. */
  | { readonly type: 'open-clip'; readonly id: string }
  | { readonly type: 'detail'; readonly id: string | null }
  | { readonly type: 'toggle-detail'; readonly id: string }
  /** Clips gone: the detail closes when it shows one of them. */
  | { readonly type: 'detail-gone'; readonly ids: readonly string[] }
  | { readonly type: 'library-view'; readonly view: LibraryView; readonly show?: boolean; readonly closeDetail?: boolean }
  | { readonly type: 'compose'; readonly kind: ComposerKind }
  /** A composed clip saved: the library shows it open. */
  | { readonly type: 'composed'; readonly id: string | undefined }
  | { readonly type: 'open-overlay'; readonly overlay: Overlay }
  | { readonly type: 'toggle-overlay'; readonly overlay: 'palette' | 'help' }
  /** Closes the overlay of that kind, leaving any other. */
  | { readonly type: 'close-overlay'; readonly kind: Overlay['kind'] }
  /** The window brought forward: settings, the palette and the help close. */
  | { readonly type: 'window-shown' };

export function initialNavigation(search: string): NavigationState {
  return {
    view: new URLSearchParams(search).get('view') === 'stack' ? 'stack' : 'all',
    settingsTab: null,
    openId: null,
    overlay: null,
    updateCheck: 0,
    libraryView: ALL_VIEW,
    narrowedOnce: false,
  };
}

function withLibraryView(state: NavigationState, view: LibraryView): NavigationState {
  return { ...state, libraryView: view, narrowedOnce: state.narrowedOnce || viewListQuery(view) !== undefined };
}

export function navigate(state: NavigationState, action: NavigationAction): NavigationState {
  switch (action.type) {
    case 'show':
      return {
        ...state,
        view: action.view,
        settingsTab: action.keepSettings === true ? state.settingsTab : null,
        openId: action.closeDetail === true ? null : state.openId,
      };
    case 'toggle-transfers':
      return { ...state, view: state.view === 'transfers' ? 'all' : 'transfers' };
    case 'open-settings':
      return {
        ...state,
        settingsTab: action.tab,
        view: state.view === 'trash' ? 'all' : state.view,
        updateCheck: action.checkUpdates === true ? state.updateCheck + 1 : state.updateCheck,
      };
    case 'close-settings':
      return { ...state, settingsTab: null };
    case 'toggle-settings':
      return { ...state, settingsTab: state.settingsTab === null ? 'General' : null };
    case 'open-clip':
      return { ...state, settingsTab: null, view: 'all', openId: action.id };
    case 'detail':
      return { ...state, openId: action.id };
    case 'toggle-detail':
      return { ...state, openId: state.openId === action.id ? null : action.id };
    case 'detail-gone':
      return state.openId !== null && action.ids.includes(state.openId) ? { ...state, openId: null } : state;
    case 'library-view': {
      const next = withLibraryView(state, action.view);
      return {
        ...next,
        view: action.show === true ? 'all' : next.view,
        openId: action.closeDetail === true ? null : next.openId,
      };
    }
    case 'compose':
      return { ...state, settingsTab: null, overlay: { kind: 'composer', initial: action.kind } };
    case 'composed':
      return {
        ...state,
        overlay: state.overlay?.kind === 'composer' ? null : state.overlay,
        view: 'all',
        openId: action.id ?? state.openId,
      };
    case 'open-overlay':
      return { ...state, overlay: action.overlay };
    case 'toggle-overlay':
      return { ...state, overlay: state.overlay?.kind === action.overlay ? null : { kind: action.overlay } };
    case 'close-overlay':
      return state.overlay?.kind === action.kind ? { ...state, overlay: null } : state;
    case 'window-shown':
      return {
        ...state,
        settingsTab: null,
        overlay: state.overlay?.kind === 'palette' || state.overlay?.kind === 'help' ? null : state.overlay,
      };
  }
}

/** The palette or the help is open: only their own keys answer. */
export const paletteOrHelp = (overlay: Overlay | null): boolean => overlay?.kind === 'palette' || overlay?.kind === 'help';

/** An overlay that keeps every in-app key to itself. */
export const holdsKeys = (overlay: Overlay | null): boolean => overlay?.kind === 'composer' || overlay?.kind === 'new-collection';
