// The part of the library repository that the view hooks read.
import type { ClipRepository } from '@vondo/core/library/repository';

export type LibraryRepository = Pick<
  ClipRepository,
  | 'start'
  | 'subscribe'
  | 'getSnapshot'
  | 'subscribeLoaded'
  | 'getLoaded'
  | 'subscribeStatus'
  | 'getStatus'
  | 'subscribeLegacyDevices'
  | 'getLegacyDevices'
  | 'subscribeSemanticIndex'
  | 'getSemanticIndex'
  | 'refreshSemanticIndex'
  | 'subscribeAiJobs'
  | 'getAiJobs'
  | 'subscribeDevices'
  | 'getDevices'
  | 'subscribeCollections'
  | 'getCollections'
  | 'subscribeStack'
  | 'getStackSnapshot'
  | 'getStackIdsSnapshot'
  | 'subscribeTrash'
  | 'getTrashSnapshot'
  | 'subscribeSettings'
  | 'getSettingsSnapshot'
>;
