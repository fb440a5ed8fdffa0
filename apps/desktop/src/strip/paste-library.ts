// The paste bridge's view of a window's library repository: texts, pictures, paste records, the
// settings that pasting reads and the paste stack's stored session and runs. Every window that pastes
// plugs it in when its library starts.
import type { ClipRepository } from '@vondo/core/library/repository';
import type { PasteLibrary } from '@vondo/core/platform/paste';

export function pasteLibraryOf(repo: ClipRepository): PasteLibrary {
  return {
    plaintextOf: (id, held) => repo.lists.plaintextOf(id, held),
    htmlFlavorOf: (id) => repo.lists.htmlFlavorOf(id),
    clipboardImageDataUrl: async (id) => (await repo.pictures.clipboardImageDataUrl(id)) ?? undefined,
    recordPaste: (id) => repo.edits.recordPaste(id),
    getStackSession: () => repo.stack.getSession(),
    saveStackSession: (session) => repo.stack.saveSession(session),
    recordStackRun: (session) => repo.stack.recordRun(session),
    getSettingsSnapshot: () => repo.settings.snapshot(),
  };
}
