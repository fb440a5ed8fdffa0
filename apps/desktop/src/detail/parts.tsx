// The smaller pieces of the clip detail panel: the collapsible section, the detail row, the secret
// reveal, the link-preview card, the file section with its relink box, and the details section.
import { useEffect, useId, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { platformLabel } from '@vondo/core/records/kinds';
import { appDisplayName, deviceDisplayName } from '@vondo/core/search/source-apps';
import { previewDomainOf } from '@vondo/core/enrichment/link-previews';
import { NOT_SYNCED_SECRET } from '@vondo/core/platform/paste';
import type { LinkPreviewRecord } from '@vondo/core/storage/types';
import { OPEN_NEEDS_CONFIRMATION } from '@vondo/core/platform/bridge';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import type { GlyphName } from '../ui/Glyph.tsx';
import type { CardClip } from '../cards/card-text.ts';
import { cleanRelinkPath, fileTypeLabel, formatSize, grouped } from './detail-text.ts';
import { useDetailServices } from './services.tsx';
import type { FileInspection } from './services.tsx';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export function DetailSection({
  icon,
  title,
  summary,
  badge = 0,
  defaultOpen = false,
  divider = true,
  children,
}: {
  icon?: GlyphName;
  title: string;
  summary?: string;
  badge?: number;
  defaultOpen?: boolean;
  divider?: boolean;
  children?: ReactNode;
}) {
  const [open, setOpen] = useState(defaultOpen);
  const body = useId();
  return (
    <section className="detail-section" data-divider={divider} aria-label={title}>
      <button type="button" className="detail-section-head" aria-expanded={open} aria-controls={body} onClick={() => setOpen((value) => !value)}>
        {icon === undefined ? null : <Glyph name={icon} size={14} />}
        <span className="detail-section-title">{title}</span>
        {badge > 0 ? <span className="detail-section-badge">{badge}</span> : null}
        {!open && summary !== undefined && summary !== '' ? <span className="detail-section-summary">{summary}</span> : null}
        <Glyph name="chevronRight" size={12} style={{ transform: open ? 'rotate(90deg)' : undefined }} />
      </button>
      {open ? (
        <div id={body} className="detail-section-body">
          {children}
        </div>
      ) : null}
    </section>
  );
}

export function DetailRow({ name, value, icon }: { name: string; value: ReactNode; icon?: ReactNode }) {
  return (
    <div className="detail-row">
      <span className="detail-row-name">{name}</span>
      <span className="detail-row-value">
        {icon}
        {value}
      </span>
    </div>
  );
}

/** Bullets until revealed; a reveal asks the system to confirm the user first. */
export function SecretReveal({ fetchSecret }: { fetchSecret: () => Promise<string> }) {
  const services = useDetailServices();
  const [text, setText] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [missing, setMissing] = useState(false);
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const attempt = useRef(0);
  const busyRef = useRef(false);

  const hide = () => {
    attempt.current += 1;
    busyRef.current = false;
    setBusy(false);
    setText(null);
    setMissing(false);
    setUnavailable(null);
  };

  useEffect(() => {
    const onBlur = () => {
      if (!busyRef.current) hide();
    };
    window.addEventListener('blur', onBlur);
    return () => window.removeEventListener('blur', onBlur);
  }, []);

  const reveal = async () => {
    attempt.current += 1;
    const mine = attempt.current;
    busyRef.current = true;
    setBusy(true);
    setMissing(false);
    setUnavailable(null);
    const agreed = await services.authenticateSensitive().catch(() => false);
    if (mine !== attempt.current) return;
    if (agreed !== true) {
      // A refusal shows nothing; a system that could not even ask says why.
      const reason = await services.sensitiveAuthUnavailable().catch(() => null);
      if (mine !== attempt.current) return;
      busyRef.current = false;
      setBusy(false);
      setUnavailable(reason);
      return;
    }
    const secret = await fetchSecret().catch(() => '');
    if (mine !== attempt.current) return;
    busyRef.current = false;
    setBusy(false);
    if (secret === '') setMissing(true);
    else setText(secret);
  };

  const revealed = text !== null;
  return (
    <div className="secret-reveal">
      <div className="secret-box" style={revealed ? { userSelect: 'text' } : { userSelect: 'none', letterSpacing: 3 }}>
        {revealed ? text : '••••••••••••'}
      </div>
      <button
        type="button"
        className="text-button"
        aria-label={revealed ? 'Hide secret' : 'Reveal secret'}
        aria-pressed={revealed}
        disabled={busy}
        onClick={() => (revealed ? hide() : void reveal())}
      >
        {busy ? 'Authenticating…' : revealed ? 'Hide' : 'Reveal'}
      </button>
      {missing || unavailable !== null ? (
        <div className="detail-error" role="alert">
          {unavailable ?? NOT_SYNCED_SECRET}
        </div>
      ) : null}
    </div>
  );
}

function useBlobUrl(ref: LinkPreviewRecord['image']): string | null {
  const services = useDetailServices();
  const [url, setUrl] = useState<string | null>(null);
  useAsyncEffect((live) => {
    if (ref === undefined) return undefined;
    services
      .blobImageUrl(ref)
      .then((found) => {
        if (live()) setUrl(found);
      })
      .catch(() => undefined);
  }, [ref, services]);
  return url;
}

type PreviewWork = 'refresh' | 'remove' | 'block';

export function LinkPreviewCard({ clipId, link, address }: { clipId: string; link: LinkPreviewRecord; address: string }) {
  const services = useDetailServices();
  const [running, setRunning] = useState<PreviewWork | null>(null);
  const blobPicture = useBlobUrl(link.image);
  const blobFavicon = useBlobUrl(link.favicon);
  const picture = blobPicture ?? (typeof link.imageUrl === 'string' && link.imageUrl.startsWith('data:') ? link.imageUrl : null);
  const target = link.url ?? address;
  const domain = previewDomainOf(target);
  const run = (work: PreviewWork, call: () => Promise<void>) => {
    if (running !== null) return;
    setRunning(work);
    void call()
      .catch(() => undefined)
      .finally(() => setRunning(null));
  };
  return (
    <div className="detail-block">
      <div className="detail-label">Link preview</div>
      <div className="link-preview-card">
        {picture === null ? null : <img src={picture} alt="" style={{ display: 'block', width: '100%', maxHeight: 160, objectFit: 'cover' }} />}
        <div style={{ padding: '10px 12px' }}>
          <div className="link-preview-site">
            {blobFavicon === null ? null : <img src={blobFavicon} alt="" width={12} height={12} />}
            <span>{link.siteName ?? target}</span>
          </div>
          {link.title === undefined ? null : (
            <button type="button" className="link-preview-title" onClick={() => void services.openAddress(target).catch(() => undefined)}>
              {link.title}
            </button>
          )}
          {link.description === undefined ? null : <p className="link-preview-description">{link.description}</p>}
        </div>
      </div>
      <div className="detail-buttons">
        <button type="button" className="text-button" disabled={running !== null} onClick={() => run('refresh', () => services.refreshLinkPreview(clipId))}>
          {running === 'refresh' ? 'Refreshing…' : 'Refresh'}
        </button>
        <button type="button" className="text-button" disabled={running !== null} onClick={() => run('remove', () => services.removeLinkPreview(clipId))}>
          Remove preview
        </button>
        {domain === undefined ? null : (
          <button
            type="button"
            className="text-button detail-danger-text"
            disabled={running !== null}
            title={`Vondo will never fetch a preview from ${domain} or its subdomains again`}
            onClick={() => run('block', () => services.blockPreviewDomain(clipId, domain))}
          >
            Never preview {domain}
          </button>
        )}
      </div>
      <p className="detail-note">Refreshing fetches this page again. Blocking a domain stops Vondo contacting it at all, and removes previews already fetched from it.</p>
    </div>
  );
}

export const NOTHING_AT_PATH = 'Nothing exists at that path on this device.';
export const PATH_CHECK_FAILED = 'Couldn’t check that path. Make sure it is a file on this computer.';
/** The last component of a path, as the question about opening it names the file. */
function fileNameOf(path: string): string {
  const trimmed = path.replace(/[/\\]+$/u, '');
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1) || path;
}

export const OPEN_FAILED = 'Vondo could not open the original. It may have moved or become unavailable.';

function RelinkBox({ clipId, onRelinked }: { clipId: string; onRelinked: () => void }) {
  const services = useDetailServices();
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const check = async (typed: string) => {
    const cleaned = cleanRelinkPath(typed);
    if (cleaned === '' || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      const found = await services.inspectFile(cleaned);
      if (!found.exists) setMessage(NOTHING_AT_PATH);
      else {
        await services.relinkFile(clipId, cleaned);
        onRelinked();
      }
    } catch {
      setMessage(PATH_CHECK_FAILED);
    } finally {
      setBusy(false);
    }
  };

  // A file dropped anywhere on the window: its first path goes into the field and is checked.
  useEffect(() => {
    const onDragOver = (event: DragEvent) => event.preventDefault();
    const onDrop = (event: DragEvent) => {
      const data = event.dataTransfer;
      if (data === null) return;
      const uris = data.getData('text/uri-list').split(/\r?\n/u).filter((line) => line.trim() !== '' && !line.startsWith('#'));
      const first = uris[0] ?? data.getData('text/plain').split(/\r?\n/u)[0] ?? '';
      if (first.trim() === '') return;
      event.preventDefault();
      setPath(first);
      void check(first);
    };
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('drop', onDrop);
    };
  });

  return (
    <div className="relink-box">
      <p className="detail-note">The file has moved, been renamed, or lives on another device. Drop it here, or paste its new path.</p>
      <div style={{ display: 'flex', gap: 6 }}>
        <input
          className="detail-input"
          aria-label="New path of the file"
          placeholder="/home/you/Documents/file.pdf"
          value={path}
          onChange={(event) => {
            setPath(event.target.value);
            setMessage(null);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void check(path);
          }}
        />
        <button type="button" className="button button-secondary" disabled={busy || path.trim() === ''} onClick={() => void check(path)}>
          {busy ? 'Checking…' : 'Relink'}
        </button>
      </div>
      {message === null ? null : (
        <div className="detail-error" role="alert">
          {message}
        </div>
      )}
    </div>
  );
}

export function FileSection({ clip }: { clip: CardClip }) {
  const services = useDetailServices();
  const path = clip.filePath ?? '';
  const [round, setRound] = useState(0);
  const [answer, setAnswer] = useState<{ key: string; found: FileInspection } | null>(null);
  const [openFailed, setOpenFailed] = useState(false);
  // A program or a launcher the back end will not open until the user agrees.
  const [askToOpen, setAskToOpen] = useState(false);
  const openWith = (options: { readonly confirmed?: boolean }) => {
    setOpenFailed(false);
    void services
      .openFile(path, options)
      .then((opened) => {
        if (opened === OPEN_NEEDS_CONFIRMATION && options.confirmed !== true) setAskToOpen(true);
        else setOpenFailed(opened !== true);
      })
      .catch(() => setOpenFailed(true));
  };
  // "Checking…" until the answer for this path and this round arrives.
  const key = `${round}:${path}`;
  const inspection = answer?.key === key ? answer.found : null;
  useAsyncEffect((live) => {
    services
      .inspectFile(path)
      .then((found) => {
        if (live()) setAnswer({ key, found });
      })
      .catch(() => {
        if (live()) setAnswer({ key, found: { exists: false, isFile: false } });
      });
  }, [key, path, services]);
  const type = inspection?.extension !== undefined && inspection.extension !== '' ? inspection.extension.toUpperCase() : fileTypeLabel(path, clip.mime);
  const exists = inspection?.exists === true;
  return (
    <DetailSection icon="file" title="File" summary={type}>
      <DetailRow name="Type" value={type} />
      <DetailRow name="Size" value={formatSize(inspection?.size ?? clip.bytes)} />
      <DetailRow name="Source" value={<span className="detail-path">{path}</span>} />
      <DetailRow name="State" value={inspection === null ? 'Checking…' : exists ? 'Available on this device' : 'Missing from this device'} />
      <div className="detail-buttons">
        <button type="button" className="button button-secondary" disabled={!exists} onClick={() => void services.revealFile(path).catch(() => undefined)}>
          Reveal in folder
        </button>
        <button type="button" className="button button-secondary" disabled={!exists} onClick={() => openWith({})}>
          Open
        </button>
      </div>
      {askToOpen ? (
        <ConfirmDialog
          title={`Open ${fileNameOf(path)}?`}
          body="It is a program or a launcher and can run code."
          confirmLabel="Open"
          onCancel={() => setAskToOpen(false)}
          onConfirm={() => {
            setAskToOpen(false);
            openWith({ confirmed: true });
          }}
        />
      ) : null}
      {openFailed ? (
        <div className="detail-error" role="alert">
          {OPEN_FAILED}
        </div>
      ) : null}
      {inspection !== null && !exists ? <RelinkBox clipId={clip.id} onRelinked={() => setRound((value) => value + 1)} /> : null}
    </DetailSection>
  );
}

export function detailsSummary(clip: CardClip, copyTime: string): string {
  if (clip.kind === 'image' || clip.kind === 'file') return formatSize(clip.bytes);
  if (clip.charCount !== undefined) return `${grouped(clip.charCount)} characters`;
  return copyTime === '' ? 'Not available' : copyTime;
}

export function DetailsSection({ clip, copyTime, children }: { clip: CardClip; copyTime: string; children?: ReactNode }) {
  const subtype = clip.kind === 'image' && clip.mime !== undefined && clip.mime.includes('/') ? (clip.mime.split('/')[1] ?? '').toUpperCase() : '';
  return (
    <DetailSection icon="layers" title="Details" summary={detailsSummary(clip, copyTime)}>
      <DetailRow name="Source" value={`${platformLabel(clip.source)} · ${clip.deviceName === undefined || clip.deviceName === '' ? 'Unknown device' : deviceDisplayName(clip.deviceName)}`} />
      <DetailRow name="Captured" value={copyTime === '' ? 'Not available' : copyTime} />
      {subtype === '' ? null : <DetailRow name="Format" value={subtype} />}
      {clip.sourceApp === undefined || clip.sourceApp === '' ? null : <DetailRow name="App" value={appDisplayName(clip.sourceApp)} />}
      {clip.copyCount !== undefined && clip.copyCount >= 2 ? <DetailRow name="Copied" value={`${clip.copyCount} times`} /> : null}
      {clip.charCount === undefined ? null : <DetailRow name="Length" value={`${clip.charCount} chars`} />}
      {children}
    </DetailSection>
  );
}
