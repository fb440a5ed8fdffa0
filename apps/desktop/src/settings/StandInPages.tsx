// The tabs whose pages come in later versions, and the Trash tab, which hosts the library's trash list.
import { useCallback, useSyncExternalStore } from 'react';
import { TrashPage } from '../library/trash/TrashPage.tsx';
import { CardGroup } from '../ui/Rows.tsx';
import type { SettingsPageProps } from './setting-writer.ts';
import { settingsRepo } from './settings-repo.ts';
import type { SettingsTab } from './tabs.ts';

/** Takes the properties its real page will take, so the frame does not change when that page lands. */
export function PageStandIn({ tab }: SettingsPageProps & { tab: SettingsTab }) {
  return (
    <CardGroup>
      <p className="settings-stand-in">{`The ${tab} settings come in a later version of Vondo.`}</p>
    </CardGroup>
  );
}

export function TrashTab() {
  const repo = settingsRepo();
  const subscribe = useCallback((listener: () => void) => repo.lists.subscribeTrash(listener), [repo]);
  const items = useSyncExternalStore(subscribe, () => repo.lists.getTrashSnapshot());
  const subscribePaging = useCallback((listener: () => void) => repo.lists.subscribeTrashPaging(listener), [repo]);
  const paging = useSyncExternalStore(subscribePaging, () => repo.lists.getTrashPaging());
  return (
    <TrashPage
      items={items}
      hasMore={paging.hasMore}
      loadingMore={paging.loadingMore}
      onLoadMore={() => repo.lists.loadMoreTrash()}
      onRestore={(ids) => repo.trash.restore(ids)}
      onPurge={(ids) => repo.trash.purge(ids)}
      onEmpty={() => repo.trash.purgeAll()}
    />
  );
}
