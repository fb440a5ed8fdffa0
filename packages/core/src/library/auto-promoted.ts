// The start-time clean-up of snippets that earlier versions made of clips copied from other
// applications: a clip with empty snippet settings, no placeholders and a source application other
// than Vondo loses its snippet settings. Clips made in Vondo keep theirs.

import { stampEdit } from '../records/stamping.ts';
import type { ClipMeta, ClipRecord } from '../records/types.ts';
import type { StorageEngine } from '../storage/engine.ts';
import { commitClips, isoNow, readClipText, walkClips } from './edit-host.ts';
import type { EditHost } from './edit-host.ts';
import { hasSnippetPlaceholders } from '../snippets/grammar.ts';
import { looksAutoPromoted } from '../snippets/settings.ts';

const hasSnippetMark = (clip: ClipRecord): boolean =>
  clip.type === 'text' && clip.deletedAt === undefined && typeof clip.meta.snippet === 'object' && clip.meta.snippet !== null;

/** Live `text` clips with snippet settings: from the storage's own query when it has one. */
async function snippetMarkedClips(engine: StorageEngine): Promise<ClipRecord[]> {
  if (engine.storage.snippetMarkedClips !== undefined) return (await engine.storage.snippetMarkedClips()).filter(hasSnippetMark);
  const marked: ClipRecord[] = [];
  await walkClips(engine.storage, {}, async (page) => {
    marked.push(...page.filter(hasSnippetMark));
  });
  return marked;
}

function withoutSnippet(meta: ClipMeta): ClipMeta {
  const { snippet: _snippet, ...rest } = meta;
  return rest as ClipMeta;
}

/**
 * Removes the snippet settings of auto-promoted clips as stamped edits in one batch (syncable ones
 * queued for sync), then announces them. Answers their number; throws, changing nothing, when the
 * batch cannot be written.
 */
export async function clearAutoPromotedSnippets(host: EditHost): Promise<number> {
  const engine = await host.engine();
  const cleared: ClipRecord[] = [];
  for (const clip of await snippetMarkedClips(engine)) {
    const text = await readClipText(engine, host.codec, clip).catch(() => undefined);
    if (text === undefined) continue;
    if (!looksAutoPromoted(clip.meta.sourceApp, clip.meta.snippet, hasSnippetPlaceholders(text))) continue;
    cleared.push(stampEdit(clip, { meta: withoutSnippet(clip.meta) }, engine.clock.tick(), isoNow(host)));
  }
  if (cleared.length === 0) return 0;
  await commitClips(engine, cleared);
  host.log('info', 'library.autoSnippets.cleared', { count: cleared.length });
  host.pushSync();
  await host.publishClipChanges(cleared.map((clip) => clip.id));
  return cleared.length;
}
