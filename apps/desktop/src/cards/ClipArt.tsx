// The upper part of a card: a picture of the clip's content that depends on its kind.
import { memo, useState } from 'react';
import type { CSSProperties } from 'react';
import type { BlobRef } from '@vondo/core/records/types';
import { Glyph } from '../ui/Glyph.tsx';
import { HighlightedCode } from '../ui/HighlightedCode.tsx';
import { kindAccent } from '../ui/kinds.ts';
import { useDarkTheme } from '../ui/TypeBadge.tsx';
import { colourLettering, colourValue, displayText, fileExtension, MONOSPACED_KINDS, mapSeed, mapValue, paintsArt } from './card-text.ts';
import type { CardClip } from './card-text.ts';
import { demoPictureUrl } from './demo-pictures.ts';
import { useCardServices, useThumbnail } from './services.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export interface ArtInsets {
  /** Space the name plate covers at the bottom. */
  readonly plate: number;
  readonly top: number;
  readonly right: number;
}

const CARD_HEIGHT = 180;
const fill: CSSProperties = { position: 'absolute', inset: 0, overflow: 'hidden' };
const centred: CSSProperties = { ...fill, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 8 };
const kindOf = (clip: CardClip): string => (clip.kind === ('url' as string) ? 'link' : clip.kind);

function Shade({ insets }: { insets: ArtInsets }) {
  return <div aria-hidden="true" style={{ position: 'absolute', left: 0, right: 0, bottom: 0, height: insets.plate + 16, background: 'linear-gradient(to bottom, transparent, rgba(0,0,0,0.35))' }} />;
}

function Cover({ src, insets, onError }: { src: string; insets: ArtInsets; onError?: () => void }) {
  return (
    <>
      <img src={src} alt="" draggable={false} onError={onError} style={{ ...fill, width: '100%', height: '100%', objectFit: 'cover' }} />
      <Shade insets={insets} />
    </>
  );
}

function LockArt({ clip, dark }: { clip: CardClip; dark: boolean }) {
  const accent = kindAccent('secret', dark);
  void clip;
  return (
    <div style={centred} data-art="lock">
      <span style={{ display: 'grid', placeItems: 'center', width: 34, height: 34, borderRadius: '50%', background: accent.tint, color: accent.foreground }}>
        <Glyph name="lock" size={17} />
      </span>
      <span style={{ fontSize: 15, fontWeight: 700, letterSpacing: 3, color: 'var(--text-faint)' }}>••••••</span>
    </div>
  );
}

function PictureArt({ clip, insets, dark }: { clip: CardClip; insets: ArtInsets; dark: boolean }) {
  const demo = demoPictureUrl(clip.imageUrl);
  const [thumbnail, reloadThumbnail] = useThumbnail(clip.id, 'card', demo === undefined);
  const src = demo ?? thumbnail;
  if (src !== null) {
    return (
      <div style={fill} data-art="picture">
        <Cover src={src} insets={insets} onError={demo === undefined ? reloadThumbnail : undefined} />
      </div>
    );
  }
  const accent = kindAccent('image', dark);
  const subtype = /^image\/(heic|heif|avif)$/iu.exec(clip.mime ?? '')?.[1];
  return (
    <div style={{ ...centred, background: accent.tint, color: accent.foreground }} data-art="picture-placeholder">
      <Glyph name="picture" size={22} />
      {subtype === undefined ? null : <span style={{ fontSize: 11, fontWeight: 600 }}>{subtype.toUpperCase()}</span>}
    </div>
  );
}

/** A blob picture through the window's blob URLs; the data URL stands in until then or when that fails. */
function useBlobPicture(ref: BlobRef | undefined, dataUrl: string | undefined): string | undefined {
  const services = useCardServices();
  const [url, setUrl] = useState<string | null>(null);
  useAsyncEffect((live) => {
    if (ref === undefined) return undefined;
    services
      .blobImageUrl(ref)
      .catch(() => null)
      .then((made) => {
        if (live()) setUrl(made);
      });
  }, [ref, services]);
  return url ?? dataUrl;
}

const stringField = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

function LinkArt({ clip, insets, dark }: { clip: CardClip; insets: ArtInsets; dark: boolean }) {
  const demo = demoPictureUrl(clip.imageUrl);
  const picture = useBlobPicture(clip.link?.image, stringField(clip.link?.imageDataUrl));
  const favicon = useBlobPicture(clip.link?.favicon, stringField(clip.link?.faviconDataUrl));
  const cover = demo ?? picture;
  if (cover !== undefined) return <div style={fill} data-art="link-picture"><Cover src={cover} insets={insets} /></div>;
  const accent = kindAccent('link', dark);
  return (
    <div style={{ ...centred, paddingBottom: insets.plate, paddingTop: insets.top }} data-art="link">
      <span style={{ display: 'grid', placeItems: 'center', width: 34, height: 34, borderRadius: 10, background: accent.tint, color: accent.foreground }}>
        {favicon === undefined ? <Glyph name="link" size={17} /> : <img src={favicon} alt="" width={19} height={19} />}
      </span>
      <span style={{ maxWidth: '86%', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: 11, fontWeight: 600, color: accent.foreground }}>
        {clip.domain ?? displayText(clip)}
      </span>
    </div>
  );
}

const MAP_COLOURS = {
  light: { land: '#f1eee7', road: '#ffffff', park: '#dfeed8', water: '#cfe2f3', label: 'rgba(15,26,38,0.06)' },
  dark: { land: '#1a2231', road: '#2c3846', park: '#1c3326', water: '#152b45', label: 'rgba(255,255,255,0.10)' },
};

/** A small street map seeded by the address: the same address always draws the same map. */
export function StreetMap({ address, dark }: { address: string; dark: boolean }) {
  const seed = mapSeed(address);
  const v = (slot: number, lo: number, hi: number) => mapValue(seed, slot, lo, hi);
  const colours = dark ? MAP_COLOURS.dark : MAP_COLOURS.light;
  const accent = kindAccent('address', dark).foreground;
  const block = (style: CSSProperties): CSSProperties => ({ position: 'absolute', borderRadius: 3, background: colours.label, ...style });
  return (
    <div style={{ ...fill, background: colours.land }} data-art="map" data-map-seed={seed}>
      <div style={{ position: 'absolute', width: 130, height: 90, borderRadius: 28, background: colours.water, right: v(6, -70, -20), top: v(7, -46, 4), transform: `rotate(${v(8, -46, 12)}deg)` }} />
      <div style={{ position: 'absolute', width: 78, height: 62, borderRadius: 12, background: colours.park, left: v(9, -30, 30), bottom: -18 }} />
      <div style={{ position: 'absolute', height: 8, left: -20, right: -20, top: `${v(1, 30, 62)}%`, background: colours.road }} />
      <div style={{ position: 'absolute', width: 7, top: -20, bottom: -20, left: `${v(2, 22, 62)}%`, background: colours.road }} />
      <div style={{ position: 'absolute', height: 5, left: -30, right: -30, top: `${v(3, 58, 86)}%`, background: colours.road, transform: `rotate(${v(4, -26, 14)}deg)` }} />
      <div style={{ position: 'absolute', width: 4, top: -20, bottom: -20, right: `${v(5, 10, 32)}%`, background: colours.road }} />
      <div style={block({ width: 26, height: 18, left: `${v(12, 38, 56)}%`, top: '10%' })} />
      <div style={block({ width: 20, height: 22, left: `${v(13, 4, 16)}%`, top: `${v(14, 8, 26)}%` })} />
      <div style={block({ width: 24, height: 16, right: `${v(15, 4, 18)}%`, bottom: '12%' })} />
      <div style={{ position: 'absolute', left: `${v(10, 26, 58)}%`, top: `${v(11, 14, 40)}%`, display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
        <span style={{ width: 22, height: 22, borderRadius: '50%', background: accent, border: '3px solid #fff', boxShadow: '0 3px 8px rgba(15,26,38,0.3)', boxSizing: 'border-box' }} />
        <span style={{ width: 2, height: 8, background: accent }} />
        <span style={{ width: 10, height: 3, borderRadius: '50%', background: 'rgba(15,26,38,0.25)' }} />
      </div>
    </div>
  );
}

function ColourArt({ clip }: { clip: CardClip }) {
  const value = colourValue(clip);
  const painted = paintsArt(value);
  return (
    <div style={{ ...centred, background: painted ? value : 'var(--surface-2)' }} data-art="colour">
      <span className="mono" style={{ fontSize: 15, fontWeight: 600, letterSpacing: 0.6, color: colourLettering(value) }}>
        {value.toUpperCase()}
      </span>
    </div>
  );
}

function CodeArt({ clip, insets, dark }: { clip: CardClip; insets: ArtInsets; dark: boolean }) {
  const lines = Math.max(1, Math.floor((CARD_HEIGHT - insets.plate - insets.top - 8) / 18));
  const text = displayText(clip).split('\n').slice(0, lines).join('\n');
  return (
    <div
      style={{ ...fill, paddingTop: insets.top + 12, paddingBottom: insets.plate, paddingLeft: 12, paddingRight: 12 + insets.right, background: dark ? '#0a1017' : '#f4f6fa', fontSize: 12, lineHeight: '18px', ...(dark ? {} : { '--code-line-number': 'var(--text-faint)' }) } as CSSProperties}
      data-art="code"
      className="clip-art-code"
    >
      <HighlightedCode code={text} {...(clip.language === undefined ? {} : { language: clip.language })} wrap={false} lineNumbers />
    </div>
  );
}

function FileArt({ clip }: { clip: CardClip }) {
  const extension = fileExtension(clip.title);
  return (
    <div style={centred} data-art="file">
      <span style={{ display: 'grid', placeItems: 'center', width: 32, height: 40, borderRadius: 5, border: '1.5px solid var(--border-strong)', background: 'var(--surface)', color: 'var(--text-mid)' }}>
        {extension === undefined ? <Glyph name="file" size={16} /> : <span style={{ fontSize: 9, fontWeight: 700 }}>{extension}</span>}
      </span>
    </div>
  );
}

function TextArt({ clip, insets }: { clip: CardClip; insets: ArtInsets }) {
  const top = Math.max(12, insets.top);
  const lines = Math.max(1, Math.floor((170 - insets.plate - top) / 22));
  const mono = MONOSPACED_KINDS.has(kindOf(clip));
  return (
    <div style={{ ...fill, padding: `${top}px ${12 + insets.right}px ${10 + insets.plate}px 12px` }} data-art="text">
      <div
        className={mono ? 'mono' : undefined}
        // Arabic or Hebrew text runs from the right, as its first strong letter says.
        dir="auto"
        style={{
          display: '-webkit-box',
          WebkitBoxOrient: 'vertical',
          WebkitLineClamp: lines,
          overflow: 'hidden',
          whiteSpace: 'pre-wrap',
          overflowWrap: 'anywhere',
          fontSize: 16,
          lineHeight: '22px',
          fontWeight: mono ? 400 : 500,
          color: 'var(--text-strong)',
        }}
      >
        {displayText(clip)}
      </div>
    </div>
  );
}

/** The art of a card, chosen by what the clip is; a concealed clip shows only the lock. */
export const ClipArt = memo(function ClipArt({ clip, insets }: { clip: CardClip; insets: ArtInsets }) {
  const dark = useDarkTheme();
  const kind = kindOf(clip);
  if (clip.concealed === true || kind === 'secret') return <LockArt clip={clip} dark={dark} />;
  switch (kind) {
    case 'image':
      return <PictureArt clip={clip} insets={insets} dark={dark} />;
    case 'link':
      return <LinkArt clip={clip} insets={insets} dark={dark} />;
    case 'address':
      return <StreetMap address={displayText(clip)} dark={dark} />;
    case 'color':
      return <ColourArt clip={clip} />;
    case 'code':
      return <CodeArt clip={clip} insets={insets} dark={dark} />;
    case 'file':
      return <FileArt clip={clip} />;
    default:
      return <TextArt clip={clip} insets={insets} />;
  }
});
