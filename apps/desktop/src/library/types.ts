// The parts of the library repository that the view hooks read: the start, and the services and
// members whose snapshots the views follow.
import type { ClipRepository } from '@vondo/core/library/repository';

export interface LibraryRepository {
  readonly start: ClipRepository['start'];
  readonly lists: Pick<
    ClipRepository['lists'],
    'subscribe' | 'getSnapshot' | 'subscribeLoaded' | 'getLoaded' | 'subscribeCollections' | 'getCollections' | 'subscribeTrash' | 'getTrashSnapshot' | 'subscribeTrashPaging' | 'getTrashPaging'
  >;
  readonly settings: Pick<ClipRepository['settings'], 'subscribe' | 'snapshot' | 'loaded'>;
  readonly devices: { readonly snapshot: Pick<ClipRepository['devices']['snapshot'], 'subscribe' | 'get'> };
  readonly stack: Pick<ClipRepository['stack'], 'subscribe' | 'getSnapshot' | 'getIdsSnapshot'>;
  readonly sync: Pick<ClipRepository['sync'], 'subscribeStatus' | 'getStatus' | 'subscribeLegacyDevices' | 'getLegacyDevices'>;
  readonly semanticIndex: Pick<ClipRepository['semanticIndex'], 'subscribe' | 'getSnapshot' | 'refresh'>;
  readonly aiJobs: Pick<ClipRepository['aiJobs'], 'subscribe' | 'getSnapshot'>;
}
