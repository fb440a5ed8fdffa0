// The detail's collections section: the collections the clip is in, each a switch.
import type { CardClip } from '../cards/card-text.ts';
import { DetailSection } from './parts.tsx';

export interface DetailCollection {
  readonly id: string;
  readonly name: string;
  readonly icon?: string;
}

export function CollectionsSection({ clip, collections, onSetCollection }: { clip: CardClip; collections: readonly DetailCollection[]; onSetCollection: (collection: DetailCollection, present: boolean) => void }) {
  const inside = collections.filter((collection) => clip.collectionIds.includes(collection.id));
  const count = clip.collectionIds.length;
  const summary = count === 0 ? 'None' : count === 1 ? (inside[0]?.name ?? '1 collection') : `${count} collections`;
  return (
    <DetailSection icon="folder" title="Collections" summary={summary}>
      <div className="detail-chips">
        {collections.map((collection) => {
          const member = clip.collectionIds.includes(collection.id);
          return (
            <button key={collection.id} type="button" className="detail-chip" aria-pressed={member} onClick={() => onSetCollection(collection, !member)}>
              {collection.icon === undefined ? '' : `${collection.icon} `}
              {collection.name}
            </button>
          );
        })}
      </div>
    </DetailSection>
  );
}
