// The notice of a snippet edited on two devices at once, with the way back to the local version.
import { useState } from 'react';
import { newestConflictRevision } from '@vondo/core/library/edits';
import type { ClipRevision } from '@vondo/core/storage/types';
import type { CardClip } from '../cards/card-text.ts';
import { useDetailServices } from './services.tsx';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export function ConflictNotice({ clip }: { clip: CardClip }) {
  const services = useDetailServices();
  const [revision, setRevision] = useState<ClipRevision | undefined>(undefined);
  const [round, setRound] = useState(0);
  useAsyncEffect((live) => {
    services
      .listRevisions(clip.id)
      .then((revisions) => {
        const newestFirst = [...revisions].sort((a, b) => b.createdAt.localeCompare(a.createdAt));
        if (live()) setRevision(newestConflictRevision(newestFirst));
      })
      .catch(() => undefined);
  }, [clip.id, round, services]);
  if (revision === undefined) return null;
  return (
    <div className="detail-conflict" role="note">
      <div className="detail-switch-title">This snippet was edited on two devices at once</div>
      <p className="detail-note">
        You are looking at the version that arrived {revision.operation ?? 'from another device'}. Vondo kept your contested local snippet edit in a private safety slot.
      </p>
      <button type="button" className="button button-secondary" onClick={() => void services.restoreRevision(clip.id, revision.id).then(() => setRound((value) => value + 1), () => undefined)}>
        Restore my version
      </button>
    </div>
  );
}
