// The paste stack page: the queued clips in paste order with their transforms and previews, the
// missing clips, the import of a text or CSV file, the recent runs, and the bar that starts a run or,
// while a run is armed, shows where it stands and pauses, skips, repeats or stops it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { StackRun } from '@vondo/core/library/contracts';
import { STACK_IMPORT_ACCEPT } from '@vondo/core/paste-stack/import';
import type { PasteStackProgress } from '@vondo/core/platform/paste';
import { EmptyState } from '../cards/EmptyState.tsx';
import { Button } from '../ui/Button.tsx';
import { useContextMenu } from '../ui/ContextMenu.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { StatusBanner } from '../ui/Rows.tsx';
import { ColumnDialog } from './ColumnDialog.tsx';
import type { PasteStackServices } from './stack-services.ts';
import {
  IDLE_PROGRESS,
  idleHint,
  missingBanner,
  progressOf,
  recentRunText,
  runStatus,
  startFailureText,
  subtitleText,
  WAYLAND_SENTENCE,
} from './stack-texts.ts';
import { STACK_DRAG_TYPE, StackRow } from './StackRow.tsx';
import { useStackImport } from './useStackImport.ts';
import './paste-stack.css';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export { STACK_DRAG_TYPE } from './StackRow.tsx';

export interface PasteStackProps {
  readonly clips: readonly ClipItem[];
  readonly ids: readonly string[];
  readonly onRemove: (id: string) => void;
  readonly onClear: () => void;
  readonly onBrowseLibrary: () => void;
  readonly onBack: () => void;
  readonly onMove: (id: string, delta: number) => void;
  readonly services: PasteStackServices;
  /** The start-stack shortcut as a label. */
  readonly startShortcut: string;
}

function refusedForWayland(error: unknown): boolean {
  const cause = error instanceof Error && error.cause !== undefined ? error.cause : error;
  const text = cause instanceof Error ? cause.message : String(cause);
  return text.includes(WAYLAND_SENTENCE);
}

export function PasteStack({ clips, ids, onRemove, onClear, onBrowseLibrary, onBack, onMove, services, startShortcut }: PasteStackProps) {
  const [progress, setProgress] = useState<PasteStackProgress>(IDLE_PROGRESS);
  const [transforms, setTransforms] = useState<Readonly<Record<string, string>>>({});
  const [history, setHistory] = useState<readonly StackRun[]>([]);
  const [wayland, setWayland] = useState(false);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const { importError, choosing, readFile, chooseColumn, cancelChoice } = useStackImport(services);
  const fileInput = useRef<HTMLInputElement>(null);
  const menu = useContextMenu();
  const armed = progress.active;
  const [nowMs] = useState(() => Date.now());

  const readHistory = useCallback(() => {
    services.getHistory().then(setHistory, () => undefined);
  }, [services]);
  const readTransforms = useCallback(() => {
    services.getSession().then((session) => setTransforms(session?.transforms ?? {}), () => undefined);
  }, [services]);

  useAsyncEffect((live) => {
    readHistory();
    services.getProgress().then((value) => live() && setProgress(progressOf(value)), () => undefined);
    services.sessionType().then((type) => live() && setWayland(type === 'wayland'), () => undefined);
    const stop = services.onProgress((reported) => {
      const value = progressOf(reported);
      setProgress(value);
      if (!value.active && value.total > 0) readHistory();
    });
    return () => {
      stop();
    };
  }, [services, readHistory]);
  // A change of the queue keeps only the transforms of clips still queued.
  useEffect(readTransforms, [readTransforms, ids]);

  const known = useMemo(() => new Set(clips.map((clip) => clip.id)), [clips]);
  const missing = useMemo(() => ids.filter((id) => !known.has(id)), [ids, known]);
  const byId = useMemo(() => new Map(clips.map((clip) => [clip.id, clip])), [clips]);
  const queued = useMemo(() => ids.flatMap((id) => byId.get(id) ?? []), [ids, byId]);
  const positionOf = (id: string) => ids.indexOf(id);

  const start = async () => {
    setStartError(null);
    if (wayland) {
      setStartError(WAYLAND_SENTENCE);
      return;
    }
    setStarting(true);
    try {
      setStartError(startFailureText(await services.start(queued)));
    } catch (error) {
      // The back end refuses a run in a Wayland session even when the session report has not said so.
      if (refusedForWayland(error)) {
        setWayland(true);
        setStartError(WAYLAND_SENTENCE);
      } else {
        setStartError(startFailureText('failed'));
      }
    } finally {
      setStarting(false);
    }
  };

  const setTransform = (id: string, transformId: string | null) => {
    services.setTransform(id, transformId).then(readTransforms, () => undefined);
  };

  const openImport = () => fileInput.current?.click();
  const status = runStatus(progress);
  const banner = missing.length === 0 ? null : missingBanner(missing.length, ids.length - missing.length);
  const count = ids.length;

  return (
    <section className="paste-stack" aria-label="Paste stack">
      <input
        ref={fileInput}
        type="file"
        accept={STACK_IMPORT_ACCEPT}
        hidden
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = '';
          if (file !== undefined) void readFile(file);
        }}
      />
      <header className="stack-header">
        <Button variant="ghost" className="stack-back" onClick={onBack}>
          <Glyph name="chevronLeft" size={14} />
          Library
        </Button>
        <div className="stack-heading">
          <h1 className="stack-title">
            Paste stack{count > 0 ? <span className="stack-count">{count}</span> : null}
          </h1>
          <p className="stack-subtitle">{subtitleText(count, armed, progress)}</p>
        </div>
        {armed ? null : (
          <div className="stack-header-actions">
            <Button onClick={openImport}>Import…</Button>
            {count > 0 ? <Button onClick={onClear}>Clear</Button> : null}
          </div>
        )}
      </header>

      <div className="stack-banners">
        {wayland ? <StatusBanner tone="warning" title={WAYLAND_SENTENCE} /> : null}
        {banner === null ? null : (
          <StatusBanner
            tone="danger"
            title={banner.title}
            detail={banner.detail}
            action={
              <Button variant="danger" onClick={() => void services.removeMany(missing)}>
                {banner.action}
              </Button>
            }
          />
        )}
        {importError === null ? null : <StatusBanner tone="danger" title={importError} />}
        {startError === null || startError === WAYLAND_SENTENCE ? null : <StatusBanner tone="danger" title={startError} />}
      </div>

      <div className="stack-body thin-scroll">
        {count === 0 ? (
          <EmptyState
            kind="empty-stack"
            action={{ label: 'Browse the library', onClick: onBrowseLibrary }}
            secondaryAction={{ label: 'Import lines or CSV…', onClick: openImport }}
          />
        ) : (
          <ol className="stack-list">
            {queued.map((clip) => {
              const position = positionOf(clip.id);
              return (
                <StackRow
                  key={clip.id}
                  clip={clip}
                  position={position + 1}
                  armed={armed}
                  pasted={armed && position < progress.currentIndex}
                  next={armed && position === progress.currentIndex}
                  transformId={transforms[clip.id]}
                  services={services}
                  nowMs={nowMs}
                  onMove={(delta) => onMove(clip.id, delta)}
                  onRemove={() => onRemove(clip.id)}
                  onDropBefore={(dragged) => void services.reorder(dragged, clip.id)}
                  onSetTransform={(transformId) => setTransform(clip.id, transformId)}
                  openMenu={menu.open}
                />
              );
            })}
            {armed ? null : (
              <li
                className="stack-list-end"
                aria-hidden="true"
                onDragOver={(event) => {
                  if (event.dataTransfer.types.includes(STACK_DRAG_TYPE)) event.preventDefault();
                }}
                onDrop={(event) => {
                  const dragged = event.dataTransfer.getData(STACK_DRAG_TYPE);
                  if (dragged === '') return;
                  event.preventDefault();
                  void services.reorder(dragged, null);
                }}
              />
            )}
          </ol>
        )}

        {armed || history.length === 0 ? null : (
          <section className="stack-recent" aria-label="Recent runs">
            <h2 className="stack-recent-title">Recent runs</h2>
            <ul>
              {history.slice(0, 3).map((run) => (
                <li key={run.id} className="stack-recent-run">
                  <span>{recentRunText(run.steps.length, run.completedAt)}</span>
                  <Button variant="ghost" onClick={() => void services.runAgain(run)}>
                    Run again
                  </Button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>

      {count === 0 && !armed ? null : armed ? (
        <footer className="stack-bar" data-warning={status.warning ? 'true' : undefined}>
          <span className="stack-bar-status" role="status">
            {status.text}
          </span>
          <div className="stack-bar-actions">
            <Button disabled={progress.currentIndex === 0} onClick={() => void services.repeat()}>
              Repeat last
            </Button>
            {progress.paused || progress.targetChanged ? (
              <Button variant="primary" onClick={() => void services.pause(false)}>
                Resume
              </Button>
            ) : (
              <Button onClick={() => void services.pause(true)}>Pause</Button>
            )}
            <Button onClick={() => void services.skip()}>Skip</Button>
            <Button variant="danger" onClick={() => void services.stop()}>
              Stop
            </Button>
          </div>
        </footer>
      ) : (
        <footer className="stack-bar">
          <span className="stack-bar-status">{idleHint(startShortcut)}</span>
          <div className="stack-bar-actions">
            <Button
              variant="primary"
              disabled={starting || missing.length > 0 || wayland}
              title={missing.length > 0 ? 'Remove the missing clips first' : wayland ? WAYLAND_SENTENCE : undefined}
              onClick={() => void start()}
            >
              {starting ? 'Starting…' : 'Start pasting'}
            </Button>
          </div>
        </footer>
      )}
      {choosing === null ? null : <ColumnDialog parsed={choosing} onChoose={(column) => void chooseColumn(column)} onCancel={cancelChoice} />}
      {menu.menu}
    </section>
  );
}
