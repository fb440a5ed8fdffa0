// The parts of the window's library repository that the settings screen uses.
import type { ClipRepository } from '@vondo/core/library/repository';
import { clipRepo } from '../library/clip-repo.ts';

export type SettingsRepository = Pick<ClipRepository, 'settings' | 'trash' | 'lists' | 'semanticIndex' | 'aiJobs' | 'devices'>;

export function settingsRepo(): SettingsRepository {
  return clipRepo();
}
