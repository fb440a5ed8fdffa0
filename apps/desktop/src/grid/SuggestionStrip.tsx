// The suggested groups above the grid, each with a button that makes a collection of its clips.
import { useState } from 'react';
import type { SuggestedGroup } from './toolbar-model.ts';
import type { CollectionEditor } from './useCollectionMenu.tsx';

/** The suggested groups, each with a button that makes a collection of its clips. */
export function SuggestionStrip({ groups, editor }: { groups: readonly SuggestedGroup[]; editor: CollectionEditor }) {
  const [creating, setCreating] = useState<string | null>(null);
  const create = async (group: SuggestedGroup) => {
    setCreating(group.label);
    try {
      const id = await editor.create(group.label);
      for (const clipId of group.clipIds) await editor.addClip(clipId, id).catch(() => undefined);
    } catch {
      // A suggestion that could not be made stays offered.
    } finally {
      setCreating(null);
    }
  };
  return (
    <div className="suggestion-strip" role="group" aria-label="Suggested groups">
      {groups.map((group) => (
        <span key={group.label} className="suggestion">
          {group.label} · {group.clipIds.length} clips
          <button type="button" className="toolbar-button" disabled={creating === group.label} onClick={() => void create(group)}>
            {creating === group.label ? 'Creating…' : 'Create collection'}
          </button>
        </span>
      ))}
    </div>
  );
}
