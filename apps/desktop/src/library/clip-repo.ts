// The window's library repository, made on first use. Inside the desktop shell it reaches the back end
// through the shell's commands and events; in a plain browser it runs on memory and hears no events.
// The HUD never asks for it, so it never has one.
import type { InvokeCommand } from '@vondo/core/transport/shell';
import type { ClipRepository } from '@vondo/core/library/repository';
import { pageLocalStorage, windowRepository } from '@vondo/core/library/window-repository';
import { currentSurface } from '@vondo/core/log/log';
import { emit, invoke, isDesktopShell, listen } from '@vondo/core/transport/shell';
import { provideSettingsSource } from '../shell/settings-source.ts';

const shellInvoke: InvokeCommand = (command, args, options) => invoke(command, args, options);

let repository: ClipRepository | undefined;

/** The library repository of this window (`clipRepo`). */
export function clipRepo(): ClipRepository {
  repository ??= windowRepository({
    label: currentSurface(),
    ...(isDesktopShell() ? { shell: { invoke: shellInvoke, emit, listen } } : {}),
    localStorage: pageLocalStorage(),
  });
  return repository;
}

// The shell context follows the library's settings document in every window that loads the library.
provideSettingsSource(async () => {
  const repo = clipRepo();
  await repo.whenStarted();
  return {
    getSettingsSnapshot: () => repo.settings.snapshot(),
    subscribeSettings: (listener) => repo.settings.subscribe(listener),
    updateSetting: (key, value) => repo.settings.updateSetting(key, value),
  };
});
