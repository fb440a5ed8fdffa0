import { memo } from 'react';
import { appTile } from '@vondo/core/search/source-apps';
import type { AppTile } from '@vondo/core/search/source-apps';
import { useAppIcon } from './services.ts';

// A tile's hue comes from a hash of the name: every card of the same application shares one tile.
const tiles = new Map<string, AppTile>();
const MOST_TILES = 512;

function tileOf(name: string): AppTile {
  let tile = tiles.get(name);
  if (tile === undefined) {
    if (tiles.size >= MOST_TILES) tiles.clear();
    tile = appTile(name);
    tiles.set(name, tile);
  }
  return tile;
}

/** The icon of the application a clip came from, or a letter tile in the application's own hue. */
export const SourceAppIcon = memo(function SourceAppIcon({ sourceApp, size = 14, radius }: { sourceApp: string | undefined; size?: number; radius?: number }) {
  const name = (sourceApp ?? '').trim();
  const icon = useAppIcon(name);
  if (name === '') return null;
  const corner = radius ?? Math.round(size * 0.28);
  const tile = tileOf(name);
  if (icon !== null) return <img className="source-app-icon" src={icon} alt="" title={tile.label} width={size} height={size} style={{ borderRadius: corner, flexShrink: 0 }} />;
  const hue = `hsl(${tile.hue} 80% 55%)`;
  return (
    <span
      className="source-app-icon"
      title={tile.label}
      aria-hidden="true"
      style={{
        display: 'grid',
        placeItems: 'center',
        flexShrink: 0,
        width: size,
        height: size,
        borderRadius: corner,
        background: `color-mix(in srgb, ${hue} 18%, var(--surface-2))`,
        color: `color-mix(in srgb, ${hue} 45%, var(--text-strong))`,
        fontSize: Math.max(8, Math.round(size * 0.58)),
        fontWeight: 700,
        lineHeight: 1,
      }}
    >
      {tile.initial}
    </span>
  );
});
