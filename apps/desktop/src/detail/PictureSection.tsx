// The detail's picture: the card's thumbnail (or why it cannot be shown) with a way into the viewer,
// and the full picture read once the viewer opens.
import { useState } from 'react';
import type { CardClip } from '../cards/card-text.ts';
import { demoPictureUrl } from '../cards/demo-pictures.ts';
import { PICTURE_FAILED } from './detail-model.ts';
import { useDetailServices } from './services.tsx';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export interface DetailPicture {
  /** What the panel shows: the demo picture or the thumbnail, null until one is read. */
  readonly shown: string | null;
  /** Why nothing is shown yet, or null. */
  readonly status: string | null;
  /** The full picture for the viewer, once read. */
  readonly full: string | null;
  readonly viewerOpen: boolean;
  readonly setViewerOpen: (open: boolean) => void;
}

export function usePicture(clip: CardClip): DetailPicture {
  const services = useDetailServices();
  const isPicture = clip.kind === 'image';
  const [viewerOpen, setViewerOpen] = useState(false);
  const [full, setFull] = useState<string | null>(null);
  const [thumbnail, setThumbnail] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const demoPicture = demoPictureUrl(clip.imageUrl);
  useAsyncEffect((live) => {
    if (!isPicture || demoPicture !== undefined) return undefined;
    services
      .thumbnail(clip.id)
      .then(async (url) => {
        if (!live()) return;
        if (url !== null) {
          setThumbnail(url);
          return;
        }
        const reason = await services.imageFailureReason(clip.id);
        if (live()) setStatus(reason ?? 'Opening the picture…');
      })
      .catch(() => {
        if (live()) setStatus(PICTURE_FAILED);
      });
  }, [clip.id, isPicture, demoPicture, services]);
  useAsyncEffect((live) => {
    if (!viewerOpen || !isPicture || demoPicture !== undefined) return undefined;
    let made: string | null = null;
    services
      .imageBytes(clip.id)
      .then((picture) => {
        if (!live() || picture === null) return;
        made = URL.createObjectURL(new Blob([picture.bytes as BlobPart], { type: picture.mime }));
        setFull(made);
      })
      .catch(() => undefined);
    return () => {
      if (made !== null) URL.revokeObjectURL(made);
    };
  }, [viewerOpen, isPicture, clip.id, demoPicture, services]);
  return { shown: isPicture ? (demoPicture ?? thumbnail) : null, status, full, viewerOpen, setViewerOpen };
}

export function PictureSection({ picture }: { picture: DetailPicture }) {
  return (
    <div className="detail-block">
      {picture.shown === null ? (
        <div className="detail-note" role="status">
          {picture.status ?? 'Opening the picture…'}
        </div>
      ) : (
        <button type="button" className="detail-picture" title="Open image preview" onClick={() => picture.setViewerOpen(true)}>
          <img src={picture.shown} alt="" style={{ width: '100%', maxHeight: 200, objectFit: 'contain' }} />
          <span className="detail-picture-tag">Zoom</span>
        </button>
      )}
    </div>
  );
}
