// The clip detail's services in a window: the window's library repository, the native library's clip
// detail (its cache and prefetch), the platform bridge and the local model.
import { runCodeClip } from '@vondo/core/actions/open';
import { openExternal } from '@vondo/core/actions/open';
import { transformModel } from '@vondo/core/ai/transform-backend';
import { aiCapabilities } from '@vondo/core/enrichment/ai-layer';
import { nativeLibrary } from '@vondo/core/native-library/window';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { isDesktopShell } from '@vondo/core/transport/shell';
import { clipRepo } from '../library/clip-repo.ts';
import type { DetailServices } from './services.tsx';

/**
 * The whole text: the native library's detail inside the shell, the repository's otherwise (and when
 * the detail has no text, so that a blob that cannot be read says why).
 */
async function wholeText(id: string): Promise<string> {
  if (isDesktopShell()) {
    const item = await nativeLibrary()
      .detail(id)
      .catch(() => null);
    if (item?.body !== undefined && item.body !== '') return item.body;
  }
  return clipRepo().lists.plaintextOf(id);
}

export function windowDetailServices(): DetailServices {
  const repo = clipRepo();
  const model = transformModel();
  return {
    plaintextOf: wholeText,
    imageBytes: (id) => repo.pictures.imageBytes(id),
    imageFailureReason: (id) => repo.pictures.imageFailureReason(id),
    thumbnail: (id) => repo.pictures.thumbnail(id, 'card'),
    blobImageUrl: (ref) => repo.pictures.blobImageUrl(ref),
    provenanceSources: (item) => repo.edits.provenanceSources(item),
    provenanceDerived: (id) => repo.edits.provenanceDerived(id),
    listRevisions: (id) => repo.edits.listRevisions(id),
    hasLikelySynced: (id) => repo.bulk.hasLikelySynced(id),
    settings: () => repo.settings.snapshot(),
    subscribeSettings: (listener) => repo.settings.subscribe(listener),

    setClipLanguage: (id, language) => repo.edits.setClipLanguage(id, language),
    relinkFile: (id, path) => repo.edits.relinkFile(id, path),
    setExpiry: (id, expiresAt) => repo.edits.setExpiry(id, expiresAt),
    setLocalOnly: (id, on) => repo.edits.setLocalOnly(id, on),
    setConcealed: async (id, concealed) => {
      await repo.bulk.bulkSetSensitive([id], concealed);
    },
    editClip: (id, changes) => repo.edits.editClip(id, changes),
    createTransformedClip: (sourceId, text, label) => repo.edits.createTransformedClip(sourceId, text, label),
    createGeneratedClip: (text, sourceIds, operation, modelId) => repo.edits.createGeneratedClip(text, sourceIds, operation, modelId),
    restoreRevision: (id, revisionId) => repo.edits.restoreRevision(id, revisionId),
    refreshLinkPreview: (id) => repo.linkPreviews.refreshLinkPreview(id),
    removeLinkPreview: (id) => repo.linkPreviews.removeLinkPreview(id),
    blockPreviewDomain: (id, domain) => repo.linkPreviews.blockPreviewDomain(id, domain),
    updateSetting: (key, value) => repo.settings.updateSetting(key, value),
    updateSnippetSettings: (id, snippet) => repo.edits.updateSnippetSettings(id, snippet),
    createCollection: (name) => repo.collections.createCollection(name),
    setClipCollection: (id, collectionId, present) => repo.edits.setClipCollection(id, collectionId, present),

    translationAvailable: async () => (await aiCapabilities()).translation,
    recordAiFeedback: (id, feedback) => repo.aiJobs.recordFeedback(id, feedback),
    correctAiData: (id, correction) => repo.aiJobs.correct(id, correction),
    rerunAi: (id) => repo.aiJobs.rerun(id),
    removeAiData: (id) => repo.aiJobs.removeData(id),

    authenticateSensitive: () => desktopBridge.platform.authenticateSensitive(),
    sensitiveAuthUnavailable: () => desktopBridge.platform.sensitiveAuthUnavailable(),
    inspectFile: (path) => desktopBridge.files.inspect(path),
    revealFile: (path) => desktopBridge.files.reveal(path),
    openFile: (path, options) => desktopBridge.files.preview(path, options),
    openAddress: (address) => openExternal(address),
    copyText: (text) => desktopBridge.clipboard.copyText(text),
    targetApp: () => desktopBridge.clipboard.targetApp(),
    runCode: (code, language) => runCodeClip(code, language),

    transforms: {
      ...model.localTransformBackend,
      modelBytes: () => model.transformModelBytes(),
      downloadable: async () => {
        const list = await model.listTransformModels();
        return list.models.find((row) => row.id === list.selected)?.downloadable !== false;
      },
      startDownload: () => model.startTransformModelDownload(),
      cancelDownload: () => model.cancelTransformModelDownload(),
      subscribeDownload: (listener) => model.subscribeTransformModelDownload(listener),
    },
  };
}
