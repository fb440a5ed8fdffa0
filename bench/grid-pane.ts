// The library pane as the grid benchmarks draw it: the main window's pane over given clips and search,
// with card services and actions that do nothing (no pictures, no icons).
import { createElement } from 'react';
import type { ReactElement } from 'react';
import type { ClipItem } from '../packages/core/src/clips/clip-item.ts';
import type { SearchPlan } from '../packages/core/src/search/plan.ts';
import { CardServicesProvider } from '../apps/desktop/src/cards/services.ts';
import { quietCardServices } from './card-services.ts';
import { DEFAULT_FILTERS } from '../apps/desktop/src/grid/library-view.ts';
import { LibraryGridPane } from '../apps/desktop/src/grid/LibraryGridPane.tsx';
import type { GridSearch } from '../apps/desktop/src/grid/search-pages.ts';

const services = quietCardServices;

const done = async () => undefined;
const actions = { copy: done, paste: done, copyPlain: done, togglePin: done, addToStack: done, setCollection: async () => true, remove: async () => true, setConcealed: done, save: done, setType: done };
const quiet = () => undefined;

export interface BenchPaneProps {
  readonly clips: readonly ClipItem[];
  readonly search: GridSearch;
  readonly query: string;
  readonly onQueryChange: (query: string) => void;
  readonly plan: SearchPlan;
}

export function benchGridPane({ clips, search, query, onQueryChange, plan }: BenchPaneProps): ReactElement {
  return createElement(
    CardServicesProvider,
    { services },
    createElement(LibraryGridPane, {
      library: { clips, loaded: true, native: false, hasMore: false, loadingMore: false, loadMore: quiet },
      search,
      plan,
      query,
      onQueryChange,
      view: { kind: 'all' },
      onViewChange: quiet,
      filters: DEFAULT_FILTERS,
      onFiltersChange: quiet,
      collections: [],
      collectionEditor: { create: async () => 'c', addClip: done, rename: done, updateAppearance: done, duplicate: async () => undefined, setLocalOnly: done, remove: done },
      smartEditor: { installedApps: async () => [], addIgnoreRule: done },
      onNotice: quiet,
      liveKinds: new Set<string>(),
      settings: { pinnedOrder: [], ignoreRules: [], hiddenSmartCollections: [], keywordOnlySearch: false, savedSearches: [] },
      onSetting: quiet,
      openId: null,
      onOpenClip: quiet,
      actions,
      onDuplicate: quiet,
      onOpenLink: quiet,
      onNewSnippet: quiet,
      onPairDevice: quiet,
      onAddManyToStack: quiet,
      syncStatus: 'synced',
      capturePaused: false,
      searchField: null,
      detail: null,
    }),
  );
}
