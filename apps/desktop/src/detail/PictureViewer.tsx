// The picture viewer of the clip detail: the picture over the whole window, zoomed with the keys, the
// buttons and the wheel (about the pointer), panned by dragging.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { PointerEvent as ReactPointerEvent } from 'react';
import { createPortal } from 'react-dom';
import { Button } from '../ui/Button.tsx';
import { clampZoom, wheelZoom, zoomIn, zoomOut, zoomPercent } from './detail-text.ts';
import type { ViewerView } from './detail-text.ts';

const FIT: ViewerView = { zoom: 1, offset: { x: 0, y: 0 } };
const reducedMotion = (): boolean => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
const COPIED_NOTE_MS = 2_600;

export function PictureViewer({
  src,
  title,
  ocrText,
  onClose,
  onCopyText,
}: {
  src: string;
  title: string;
  ocrText?: string | undefined;
  onClose: () => void;
  onCopyText?: ((text: string) => void) | undefined;
}) {
  const [view, setView] = useState<ViewerView>(FIT);
  const [dragging, setDragging] = useState(false);
  const [scale, setScale] = useState(1);
  const [copied, setCopied] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const picture = useRef<HTMLImageElement>(null);
  const drag = useRef<{ x: number; y: number; from: ViewerView } | null>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);

  const measure = useCallback(() => {
    const image = picture.current;
    if (image === null || image.naturalWidth === 0) return;
    setScale(image.clientWidth / image.naturalWidth);
  }, []);
  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      let handled = true;
      if (event.key === '+' || event.key === '=') setView((current) => ({ ...current, zoom: zoomIn(current.zoom) }));
      else if (event.key === '-') setView((current) => ({ ...current, zoom: zoomOut(current.zoom) }));
      else if (event.key === '0') setView(FIT);
      else if (event.key === 'Escape') closeRef.current();
      else handled = false;
      if (!handled) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    // Capture on the window: the viewer hears its keys before the panel below it does.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_NOTE_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  // React's wheel listener is passive; the viewer takes the wheel for itself.
  useEffect(() => {
    const area = stage.current;
    if (area === null) return undefined;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const box = area.getBoundingClientRect();
      const pointer = { x: event.clientX - (box.left + box.width / 2), y: event.clientY - (box.top + box.height / 2) };
      setView((current) => wheelZoom(current, pointer, event.deltaY));
    };
    area.addEventListener('wheel', onWheel, { passive: false });
    return () => area.removeEventListener('wheel', onWheel);
  }, []);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY, from: view };
    setDragging(true);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (start === null) return;
    setView({ zoom: start.from.zoom, offset: { x: start.from.offset.x + event.clientX - start.x, y: start.from.offset.y + event.clientY - start.y } });
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };

  const hasText = ocrText !== undefined && ocrText.trim() !== '';
  // On the document itself: the panel's slide-in transform would otherwise hold the layer inside it.
  return createPortal(
    <div className="picture-viewer" role="dialog" aria-modal="true" aria-label={`Preview ${title}`}>
      <div
        ref={stage}
        className="picture-viewer-stage"
        data-testid="picture-stage"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDoubleClick={() => setView((current) => (current.zoom === 1 ? { ...current, zoom: clampZoom(2) } : FIT))}
      >
        <img
          ref={picture}
          src={src}
          alt={title}
          draggable={false}
          onLoad={measure}
          data-zoom={view.zoom}
          style={{
            maxWidth: '88vw',
            maxHeight: '78vh',
            objectFit: 'contain',
            transform: `translate(${view.offset.x}px, ${view.offset.y}px) scale(${view.zoom})`,
            transition: dragging || reducedMotion() ? 'none' : 'transform 90ms ease-out',
          }}
        />
        <span className="picture-viewer-tag">{zoomPercent(view.zoom, scale, 1)}</span>
      </div>
      <div className="picture-viewer-buttons">
        <Button variant="glass" aria-label="Zoom out" onClick={() => setView((current) => ({ ...current, zoom: zoomOut(current.zoom) }))}>
          −
        </Button>
        <Button variant="glass" aria-label="Zoom in" onClick={() => setView((current) => ({ ...current, zoom: zoomIn(current.zoom) }))}>
          +
        </Button>
        <Button variant="glass" onClick={() => setView(FIT)}>
          Fit
        </Button>
        {hasText && onCopyText !== undefined ? (
          <Button
            variant="glass"
            onClick={() => {
              onCopyText(ocrText);
              setCopied(true);
            }}
          >
            Copy all text from image
          </Button>
        ) : null}
        <Button variant="primary" onClick={onClose}>
          Close
        </Button>
      </div>
      {copied ? (
        <div className="picture-viewer-note" role="status">
          Copied all recognised text.
        </div>
      ) : null}
    </div>,
    document.body,
  );
}
