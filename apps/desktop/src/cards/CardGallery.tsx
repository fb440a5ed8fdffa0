// The demo clips as cards, for design and preview work in a plain browser (`index.html?preview=cards`).
import { useState } from 'react';
import { DEMO_CLIPS } from '@vondo/core/library/demo';
import { CardWall } from './CardWall.tsx';
import type { WallActions } from './CardWall.tsx';
import { EmptyState } from './EmptyState.tsx';

const noop = () => undefined;
const demoActions = (): WallActions => ({
  openLink: noop,
  copy: noop,
  copyPlain: noop,
  paste: noop,
  pastePlain: noop,
  togglePin: noop,
  setConcealed: noop,
  addToStack: noop,
  toggleCollection: noop,
  duplicate: noop,
  remove: noop,
});

/** The demo clips with their times moved forward, the newest copied now, as the seeding does. */
function demoClipsNow(now: number) {
  const newest = Math.max(...DEMO_CLIPS.map((clip) => Date.parse(clip.createdAt)));
  return DEMO_CLIPS.map((clip) => {
    const moved = new Date(Date.parse(clip.createdAt) + now - newest).toISOString();
    return { ...clip, createdAt: moved, copiedAt: moved };
  });
}

export function CardGallery() {
  const [clips] = useState(() => demoClipsNow(Date.now()));
  return (
    <main className="window-root main-window card-gallery">
      <h1>Clip cards</h1>
      <CardWall clips={clips} actionsFor={demoActions} collections={[{ id: 'work', name: 'Work', emoji: '💼' }]} />
      <EmptyState kind="empty-library" compact />
    </main>
  );
}
