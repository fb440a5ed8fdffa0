// Saving what the composer hands back: a picture through capture as an explicit save, anything else as
// a typed clip with its snippet settings or chosen language in its meta.
import type { ClipEdits } from '@vondo/core/library/edits';
import type { ClipMeta } from '@vondo/core/records/types';
import type { ComposedClip } from './composer-model.ts';

/** Saves the clip; answers the new clip's id, or undefined for a picture (capture names it later). */
export async function saveComposedClip(edits: Pick<ClipEdits, 'createManualClip' | 'addImageClip'>, clip: ComposedClip): Promise<string | undefined> {
  if (clip.kind === 'photo') {
    await edits.addImageClip(clip.image);
    return undefined;
  }
  let meta: ClipMeta | undefined;
  if (clip.kind === 'snippet') meta = { snippet: { ...clip.snippet } };
  else if (clip.kind === 'code' && clip.language !== undefined) meta = { language: clip.language, languageOverridden: true };
  return edits.createManualClip({
    content: clip.body,
    title: clip.title,
    type: clip.kind === 'code' ? 'code' : 'text',
    ...(meta === undefined ? {} : { meta }),
  });
}
