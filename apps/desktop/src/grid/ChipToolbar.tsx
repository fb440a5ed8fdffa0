// The chip toolbar over the grid: the phrases the search understood, the view chips (fixed views, the
// current kind or label, smart collections, collections that take dropped cards), the selection and
// stack buttons, and the view options menu that holds the filters.
import { useRef, useState } from 'react';
import type { CSSProperties, DragEvent as ReactDragEvent, MouseEvent as ReactMouseEvent, ReactNode, WheelEvent as ReactWheelEvent } from 'react';
import type { CollectionView } from '@vondo/core/library/loaded-library';
import type { SearchPlan } from '@vondo/core/search/plan';
import { removePlanPhrase } from '@vondo/core/search/plan';
import { addSavedSearch, createSavedSearch, renameSavedSearch } from '@vondo/core/search/saved-searches';
import type { SavedSearch } from '@vondo/core/search/saved-searches';
import type { SmartCollection } from '@vondo/core/search/smart-collections';
import { useContextMenu } from '../ui/ContextMenu.tsx';
import type { MenuItem } from '../ui/ContextMenu.tsx';
import { CollectionNameInput } from '../collections/CollectionNameInput.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import type { GlyphName } from '../ui/Glyph.tsx';
import { KIND_FILTERS, kindGlyph } from '../ui/kinds.ts';
import { CLIP_IDS_TYPE } from './LibraryGrid.tsx';
import { ALL_VIEW, DEFAULT_FILTERS, effectiveDate, sameView } from './library-view.ts';
import { SavedSearchChips, SavedSearchNameStrip } from './SavedSearchChips.tsx';
import type { LibraryFilters, LibraryView } from './library-view.ts';
import { chipChecked, chooseDate, chooseType, QUICK_DATE_FILTERS, QUICK_TYPE_FILTERS, smartAccent } from './toolbar-model.ts';

const LINE_PX = 16;

function Chip({
  active,
  label,
  icon,
  accent,
  title,
  name,
  cross = false,
  onClick,
  onContextMenu,
  onDoubleClick,
  onDrop,
  children,
}: {
  active: boolean;
  label: string;
  icon?: ReactNode;
  accent?: string;
  title?: string;
  name?: string;
  cross?: boolean;
  onClick: () => void;
  onContextMenu?: (event: ReactMouseEvent) => void;
  onDoubleClick?: () => void;
  onDrop?: (ids: readonly string[]) => void;
  children?: ReactNode;
}) {
  const dropProps =
    onDrop === undefined
      ? {}
      : {
          onDragOver: (event: ReactDragEvent) => {
            if (!event.dataTransfer.types.includes(CLIP_IDS_TYPE)) return;
            event.preventDefault();
            event.dataTransfer.dropEffect = 'copy';
          },
          onDrop: (event: ReactDragEvent) => {
            const raw = event.dataTransfer.getData(CLIP_IDS_TYPE);
            if (raw === '') return;
            event.preventDefault();
            try {
              const ids: unknown = JSON.parse(raw);
              if (Array.isArray(ids)) onDrop(ids.filter((id): id is string => typeof id === 'string'));
            } catch {
              // Not a drag of ours.
            }
          },
        };
  return (
    <button
      type="button"
      className="view-chip"
      data-active={active || undefined}
      aria-pressed={cross ? undefined : active}
      {...(title === undefined ? {} : { title })}
      {...(name === undefined ? {} : { 'aria-label': name })}
      style={accent === undefined ? undefined : ({ '--chip-accent': accent } as CSSProperties)}
      onClick={onClick}
      onContextMenu={onContextMenu}
      onDoubleClick={onDoubleClick}
      {...dropProps}
    >
      {icon}
      <span className="view-chip-label">{label}</span>
      {children}
      {cross ? <Glyph name="cross" size={10} /> : null}
    </button>
  );
}

const Divider = () => <span className="chip-divider" aria-hidden="true" />;

const smartGlyph = (collection: SmartCollection): GlyphName => {
  if (collection.kind === 'device') return 'monitor';
  if (collection.kind === 'app') return 'display';
  if (collection.id === 'sensitive') return 'lock';
  if (collection.id === 'expiring' || collection.id === 'recent-paste') return 'clock';
  if (collection.id === 'unsynced') return 'cloud';
  return 'tag';
};

export interface ViewChipsProps {
  readonly view: LibraryView;
  readonly onSelect: (view: LibraryView) => void;
  readonly collections: readonly CollectionView[];
  readonly smartCollections: readonly SmartCollection[];
  readonly onSmartMenu?: (event: ReactMouseEvent, collection: SmartCollection) => void;
  readonly onCollectionMenu?: (event: ReactMouseEvent, collection: CollectionView) => void;
  readonly onDropOnCollection: (ids: readonly string[], collectionId: string) => void;
  /** The collection whose chip is replaced by its name field. */
  readonly renamingId?: string | null;
  readonly onStartRename?: (id: string) => void;
  readonly onRename?: (id: string, name: string) => void;
  readonly onRenameCancel?: () => void;
}

export function ViewChips({ view, onSelect, collections, smartCollections, onSmartMenu, onCollectionMenu, onDropOnCollection, renamingId = null, onStartRename, onRename, onRenameCancel }: ViewChipsProps) {
  const toggle = (target: LibraryView) => onSelect(sameView(view, target) ? ALL_VIEW : target);
  const fixed: readonly { view: LibraryView; label: string; icon: GlyphName; accent?: string }[] = [
    { view: ALL_VIEW, label: 'All', icon: 'layers' },
    { view: { kind: 'pinned' }, label: 'Pinned', icon: 'pin', accent: '#2563eb' },
    { view: { kind: 'snippets' }, label: 'Snippets', icon: 'lines', accent: '#0891b2' },
  ];
  const narrowed = view.kind === 'type' ? (KIND_FILTERS.find((entry) => entry.key === view.type)?.label ?? view.type) : view.kind === 'label' ? view.label : null;
  return (
    <>
      {fixed.map((entry) => (
        <Chip
          key={entry.label}
          active={sameView(view, entry.view)}
          label={entry.label}
          icon={<Glyph name={entry.icon} size={12} />}
          {...(entry.accent === undefined ? {} : { accent: entry.accent })}
          onClick={() => toggle(entry.view)}
        />
      ))}
      {narrowed === null ? null : (
        <>
          <Divider />
          <Chip
            active
            cross
            label={narrowed}
            icon={<Glyph name={view.kind === 'type' ? kindGlyph(KIND_FILTERS.find((entry) => entry.key === view.type)?.itemKinds[0] ?? view.type) : 'tag'} size={12} />}
            title={`Showing ${narrowed} only`}
            name={`Clear the ${narrowed} filter`}
            onClick={() => onSelect(ALL_VIEW)}
          />
        </>
      )}
      {smartCollections.length === 0 ? null : <Divider />}
      {smartCollections.map((collection) => {
        const accent = smartAccent(collection);
        return (
          <Chip
            key={collection.id}
            active={view.kind === 'smart' && view.id === collection.id}
            label={collection.label}
            icon={<Glyph name={smartGlyph(collection)} size={12} />}
            {...(accent === undefined ? {} : { accent })}
            title={collection.description}
            onClick={() => toggle({ kind: 'smart', id: collection.id })}
            {...(onSmartMenu === undefined ? {} : { onContextMenu: (event: ReactMouseEvent) => onSmartMenu(event, collection) })}
          />
        );
      })}
      {collections.length === 0 ? null : <Divider />}
      {collections.map((collection) =>
        collection.id === renamingId ? (
          <CollectionNameInput key={collection.id} initialName={collection.name} onCommit={(name) => onRename?.(collection.id, name)} onCancel={() => onRenameCancel?.()} />
        ) : (
        <Chip
          key={collection.id}
          active={view.kind === 'collection' && view.id === collection.id}
          label={collection.name}
          icon={<span aria-hidden="true">{collection.icon}</span>}
          accent={collection.color}
          title={collection.localOnly ? `${collection.name} (kept on this device only)` : 'Double-click to rename, or right-click for more'}
          onClick={() => toggle({ kind: 'collection', id: collection.id })}
          onDrop={(ids) => onDropOnCollection(ids, collection.id)}
          {...(onStartRename === undefined ? {} : { onDoubleClick: () => onStartRename(collection.id) })}
          {...(onCollectionMenu === undefined ? {} : { onContextMenu: (event: ReactMouseEvent) => onCollectionMenu(event, collection) })}
        />
        ),
      )}
    </>
  );
}

export interface ChipToolbarProps extends ViewChipsProps {
  readonly query: string;
  readonly plan: SearchPlan;
  readonly onQueryChange: (query: string) => void;
  readonly filters: LibraryFilters;
  readonly onFiltersChange: (filters: LibraryFilters) => void;
  readonly activeFilters: number;
  /** Kinds present in the library, for the "Clip type" submenu. */
  readonly liveKinds: ReadonlySet<string>;
  readonly keywordOnly: boolean;
  readonly onKeywordOnlyChange: (on: boolean) => void;
  /** The selection and stack buttons, while a query or a filter narrows a non-empty list. */
  readonly actions?: ReactNode;
  /** The entries after "Clear filters" that the view offers (suggestions, folders, collection work). */
  readonly extraOptions?: readonly MenuItem[];
  readonly savedSearches: readonly SavedSearch[];
  readonly onSavedSearchesChange: (searches: readonly SavedSearch[]) => void;
}

const DATE_WORDS: Readonly<Record<string, string>> = { today: 'Today', yesterday: 'Yesterday', week: 'Last 7 days', month: 'Last 30 days' };

/** The name a new saved search starts with: the query, else the filters it keeps, else "Saved search". */
export function savedSearchName(query: string, filters: LibraryFilters, date: string): string {
  if (query.trim() !== '') return query.trim();
  const parts = [date === 'any' ? '' : (DATE_WORDS[date] ?? date), filters.app, filters.device].filter((part) => part !== '');
  return parts.length > 0 ? parts.join(' · ') : 'Saved search';
}

/** The track scrolls sideways under a vertical wheel when it overflows; the page scrolls only when it did not move. */
function wheelSideways(event: ReactWheelEvent<HTMLDivElement>) {
  const track = event.currentTarget;
  if (event.shiftKey || Math.abs(event.deltaY) <= Math.abs(event.deltaX) || track.scrollWidth <= track.clientWidth) return;
  const unit = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? track.clientWidth : 1;
  const before = track.scrollLeft;
  track.scrollLeft = before + event.deltaY * unit;
  if (track.scrollLeft !== before) event.preventDefault();
}

export function ChipToolbar(props: ChipToolbarProps) {
  const { query, plan, onQueryChange, filters, onFiltersChange, activeFilters, liveKinds, keywordOnly, onKeywordOnlyChange } = props;
  const menu = useContextMenu();
  const track = useRef<HTMLDivElement>(null);
  const chips = plan.chips;
  const [strip, setStrip] = useState<{ kind: 'save' } | { kind: 'rename'; search: SavedSearch } | null>(null);
  const { savedSearches, onSavedSearchesChange } = props;
  const date = effectiveDate(filters, plan);
  const applySaved = (search: SavedSearch) => {
    onQueryChange(search.query);
    onFiltersChange({ ...DEFAULT_FILTERS, ...(search.filters as Partial<LibraryFilters>) });
  };

  const viewOptions = (): MenuItem[] => {
    const item = (label: string, onSelect: () => void, extra: { checked?: boolean; disabled?: boolean } = {}): MenuItem => ({ kind: 'item', label, onSelect, ...extra });
    const types = QUICK_TYPE_FILTERS.filter((entry) => liveKinds.has(entry.kind));
    const items: MenuItem[] = [
      { kind: 'submenu', label: 'Date', icon: 'clock', items: QUICK_DATE_FILTERS.map((entry) => item(entry.label, () => onQueryChange(chooseDate(query, plan, entry)), { checked: chipChecked(plan, 'time', entry.label) })) },
    ];
    if (types.length > 0) items.push({ kind: 'submenu', label: 'Clip type', icon: 'layers', items: types.map((entry) => item(entry.label, () => onQueryChange(chooseType(query, plan, entry)), { checked: chipChecked(plan, 'type', entry.label) })) });
    items.push({
      kind: 'submenu',
      label: 'Sensitivity',
      icon: 'lock',
      items: (
        [
          ['any', 'Any'],
          ['yes', 'Sensitive'],
          ['no', 'Not sensitive'],
        ] as const
      ).map(([value, label]) => item(label, () => onFiltersChange({ ...filters, sensitive: value }), { checked: filters.sensitive === value })),
    });
    items.push(item('Expiring soon', () => onFiltersChange({ ...filters, expiring: !filters.expiring }), { checked: filters.expiring }));
    items.push(item('Unsynced only', () => onFiltersChange({ ...filters, unsynced: !filters.unsynced }), { checked: filters.unsynced }));
    items.push(item('Exact match only', () => onKeywordOnlyChange(!keywordOnly), { checked: keywordOnly }));
    items.push({ kind: 'separator' }, item('Clear filters', () => onFiltersChange(DEFAULT_FILTERS), { disabled: activeFilters === 0 }));
    const extra = props.extraOptions ?? [];
    if (extra.length > 0) items.push({ kind: 'separator' }, ...extra);
    return items;
  };

  const freeText = plan.text.trim();
  return (
    <div className="chip-toolbar">
      <div className="chip-track" ref={track} onWheel={wheelSideways}>
        {chips.map((chip) => (
          <button key={`${chip.kind}:${chip.phrase}`} type="button" className="view-chip plan-chip" data-active aria-label={`Remove the ${chip.label} filter`} onClick={() => onQueryChange(removePlanPhrase(query, chip.phrase))}>
            <span className="view-chip-label">{chip.label}</span>
            <Glyph name="cross" size={10} />
          </button>
        ))}
        {chips.length > 0 && freeText !== '' ? <span className="plan-free-text">matching “{freeText}”</span> : null}
        {chips.length > 0 ? <Divider /> : null}
        <ViewChips
          view={props.view}
          onSelect={props.onSelect}
          collections={props.collections}
          smartCollections={props.smartCollections}
          onDropOnCollection={props.onDropOnCollection}
          renamingId={props.renamingId ?? null}
          {...(props.onStartRename === undefined ? {} : { onStartRename: props.onStartRename })}
          {...(props.onRename === undefined ? {} : { onRename: props.onRename })}
          {...(props.onRenameCancel === undefined ? {} : { onRenameCancel: props.onRenameCancel })}
          {...(props.onSmartMenu === undefined ? {} : { onSmartMenu: props.onSmartMenu })}
          {...(props.onCollectionMenu === undefined ? {} : { onCollectionMenu: props.onCollectionMenu })}
        />
        {savedSearches.length > 0 ? <Divider /> : null}
        <SavedSearchChips searches={savedSearches} menu={menu} onApply={applySaved} onChange={onSavedSearchesChange} onRename={(search) => setStrip({ kind: 'rename', search })} />
      </div>
      <div className="chip-toolbar-actions">
        {props.actions}
        {query.trim() !== '' || activeFilters > 0 ? (
          <button type="button" className="toolbar-button" onClick={() => setStrip({ kind: 'save' })}>
            Save search
          </button>
        ) : null}
        <button
          type="button"
          className="view-chip view-options"
          data-active={activeFilters > 0 || undefined}
          aria-haspopup="menu"
          aria-label={activeFilters > 0 ? `View options, ${activeFilters} filters active` : 'View options'}
          title="View options"
          onClick={(event) => menu.open(event, viewOptions())}
        >
          <Glyph name="funnel" size={13} />
          {activeFilters > 0 ? <span className="view-options-count">{activeFilters}</span> : null}
        </button>
      </div>
      {menu.menu}
      {strip === null ? null : strip.kind === 'save' ? (
        <SavedSearchNameStrip
          title="Name this search"
          initialName={savedSearchName(query, filters, date)}
          confirmLabel="Save"
          onClose={() => setStrip(null)}
          onSave={(name) => {
            setStrip(null);
            onSavedSearchesChange(addSavedSearch(savedSearches, createSavedSearch({ id: crypto.randomUUID(), name, query, filters: { ...filters, date } })));
          }}
        />
      ) : (
        <SavedSearchNameStrip
          title="Rename saved search"
          initialName={strip.search.name}
          confirmLabel="Rename"
          onClose={() => setStrip(null)}
          onSave={(name) => {
            setStrip(null);
            onSavedSearchesChange(renameSavedSearch(savedSearches, strip.search.id, name));
          }}
        />
      )}
    </div>
  );
}
