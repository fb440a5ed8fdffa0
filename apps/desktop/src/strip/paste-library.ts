// The paste bridge's view of a window's library repository: texts, pictures, paste records and the
// settings that pasting reads. The stack session belongs to the main window's paste-stack run.
import type { ClipRepository } from '@vondo/core/library/repository';
import type { PasteLibrary } from '@vondo/core/platform/paste';

export function pasteLibraryOf(repo: ClipRepository): PasteLibrary {
  return {
    plaintextOf: (id) => repo.lists.plaintextOf(id),
    htmlFlavorOf: (id) => repo.lists.htmlFlavorOf(id),
    clipboardImageDataUrl: async (id) => (await repo.pictures.clipboardImageDataUrl(id)) ?? undefined,
    recordPaste: (id) => repo.edits.recordPaste(id),
    getStackSession: async () => undefined,
    saveStackSession: async () => undefined,
    recordStackRun: async () => undefined,
    getSettingsSnapshot: () => repo.settings.snapshot(),
  };
}
