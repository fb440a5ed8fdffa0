// What the library pane is handed: the window's list, its settings, the selection it reports and the
// services it calls.
import type { ReactNode } from 'react';
import type { IgnoreRule } from '@vondo/core/capture/ignore-types';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { CollectionView } from '@vondo/core/library/loaded-library';
import type { SearchPlan } from '@vondo/core/search/plan';
import type { MainClipActions } from '../main-window/clip-actions.ts';
import type { LibraryFilters, LibraryView } from './library-view.ts';
import type { GridSearch } from './search-pages.ts';
import type { SmartEditor } from './smart-menu.ts';
import type { CollectionEditor } from './useCollectionMenu.tsx';
import type { LibraryChanges } from './useGridSearch.ts';
import type { SnippetExchangeServices } from './snippet-exchange.ts';

/** The grid's selection as the bulk actions read it. */
export interface GridSelection {
  readonly ids: readonly string[];
  clear(): void;
  /** Selects every clip the list holds. */
  selectAll(): void;
  /** The title of the view the clips were chosen in (an export is named after it). */
  readonly viewTitle: string;
}

/** The clips the window's list holds and how it grows. */
export interface PaneLibrary {
  readonly clips: readonly ClipItem[];
  readonly loaded: boolean;
  /** The back end's native list shows the library. */
  readonly native: boolean;
  readonly hasMore: boolean;
  readonly loadingMore: boolean;
  /** The list stopped at the most clips it holds: older ones are found by searching. */
  readonly capped?: boolean;
  readonly loadMore: () => void;
  /** Card previews for the ids in view (native list only). */
  readonly previewCards?: (ids: readonly string[]) => void;
  readonly prefetch?: (id: string) => void;
  /** The library's change events, which the search results follow as the list does. */
  readonly changes?: LibraryChanges;
}

export interface PaneSettings {
  readonly pinnedOrder: readonly string[];
  readonly ignoreRules: readonly IgnoreRule[];
  readonly hiddenSmartCollections: readonly string[];
  readonly keywordOnlySearch: boolean;
  readonly savedSearches: readonly unknown[];
}

export interface LibraryGridPaneProps {
  readonly library: PaneLibrary;
  readonly search: GridSearch;
  readonly plan: SearchPlan;
  readonly query: string;
  readonly onQueryChange: (query: string) => void;
  readonly view: LibraryView;
  readonly onViewChange: (view: LibraryView) => void;
  readonly filters: LibraryFilters;
  readonly onFiltersChange: (filters: LibraryFilters) => void;
  readonly collections: readonly CollectionView[];
  readonly collectionEditor: CollectionEditor;
  readonly smartEditor: SmartEditor;
  /** A notice of a toolbar action (its failure, or what it did). */
  readonly onNotice: (message: string, timeoutMs?: number) => void;
  readonly liveKinds: ReadonlySet<string>;
  readonly settings: PaneSettings;
  readonly onSetting: (key: 'pinnedOrder' | 'hiddenSmartCollections' | 'keywordOnlySearch' | 'savedSearches', value: unknown) => void;
  readonly openId: string | null;
  readonly onOpenClip: (clip: ClipItem) => void;
  readonly actions: MainClipActions;
  readonly onDuplicate: (clip: ClipItem) => void;
  readonly onOpenLink: (address: string) => void;
  readonly onNewSnippet: () => void;
  /** Opens the new-collection dialog (the card menu offers it while there are no collections). */
  readonly onNewCollection?: () => void;
  /** Adds the whole list to the paste stack. */
  readonly onAddManyToStack: (ids: readonly string[]) => void;
  readonly onPairDevice: () => void;
  /** The shown sync state: "offline" and "paused" put a banner over the grid. */
  readonly syncStatus: string;
  readonly capturePaused: boolean;
  /** The search field, when it sits over the toolbar (a narrow window). */
  readonly searchField: ReactNode;
  readonly detail: ReactNode;
  readonly onVisibleCountChange?: (count: number, more: boolean) => void;
  readonly onSearchingChange?: (searching: boolean) => void;
  readonly onSelectionChange?: (selection: GridSelection) => void;
  /** Docked over the bottom of the pane while clips are selected. */
  readonly bulkBar?: ReactNode;
  /** Exports the whole list as text (the view options' "Export…"). */
  readonly listExport?: ListExport;
  /** Opens the ask panel over the given clips; absent while local AI transforms are off. */
  readonly onSummarize?: (clips: readonly ClipItem[]) => void;
  /** Snippet import and export in the snippets view. */
  readonly snippetExchange?: SnippetExchangeServices;
  /** How far search by meaning has got; absent while it is turned off. */
  readonly semanticIndex?: { readonly phase: string; readonly indexed: number; readonly indexable: number };
  /** Drawn above the cards (the ask panel while it is open). */
  readonly above?: ReactNode;
  readonly now?: () => number;
}

export interface ListExport {
  readonly exporting: boolean;
  exportList(ids: readonly string[], target: 'copy' | 'file', viewTitle: string): void;
}
