// The pieces the on-device AI panel is drawn from: a progress bar, a note, a details list, a model's card
// and the questions asked before a model is deleted, downloaded again or rolled back.
import type { ReactNode } from 'react';
import type { DiskUsage } from '@vondo/core/ai/support-models';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { CardGroup } from '../ui/Rows.tsx';
import { modelSizeText } from './on-device-ai-text.ts';

/** What the models take on disk, naming only the kinds that are there. */
export function onDiskText(usage: DiskUsage): string | undefined {
  const support = usage.groups.embeddings + usage.groups.ocr;
  const parts = [
    support > 0 ? `${modelSizeText(support)} embeddings + OCR` : undefined,
    usage.groups.llm > 0 ? `${modelSizeText(usage.groups.llm)} transform model` : undefined,
  ].filter((part) => part !== undefined);
  return parts.length === 0 ? undefined : parts.join(' · ');
}

export function Bar({ fraction, label }: { fraction: number; label: string }) {
  const percent = Math.round(Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0)) * 100);
  return (
    <div className="ai-progress">
      <div className="ai-progress-track" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100} aria-label={label}>
        <div className="ai-progress-fill" style={{ width: `${percent}%` }} />
      </div>
      <div className="ai-progress-label">{label}</div>
    </div>
  );
}

export function Note({ tone, children }: { tone: 'ok' | 'bad'; children: ReactNode }) {
  return (
    <p className="ai-note" data-tone={tone} role={tone === 'bad' ? 'alert' : 'status'}>
      {children}
    </p>
  );
}

export function Details({ rows }: { rows: readonly (readonly [string, string | undefined])[] }) {
  const shown = rows.filter((row): row is readonly [string, string] => row[1] !== undefined && row[1] !== '');
  if (shown.length === 0) return null;
  return (
    <details className="ai-details">
      <summary>Details</summary>
      <dl>
        {shown.map(([term, value]) => (
          <div key={term} className="ai-details-row">
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </details>
  );
}

export function ModelCard({
  title,
  tag,
  tagTone,
  detail,
  action,
  children,
}: {
  title: string;
  tag?: string;
  tagTone: 'ok' | 'warning' | 'muted';
  detail: string;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <CardGroup>
      <section className="ai-model-card" aria-label={title}>
        <div className="ai-model-head">
          <div className="ai-model-text">
            <div className="ai-model-title">
              {title}
              {tag === undefined ? null : (
                <span className="ai-tag" data-tone={tagTone}>
                  {tag}
                </span>
              )}
            </div>
            <div className="ai-model-detail">{detail}</div>
          </div>
          {action}
        </div>
        {children}
      </section>
    </CardGroup>
  );
}

export type Kind = 'support' | 'llm';

/** A question asked before a model is deleted, downloaded again or rolled back. */
export type Confirming = { readonly action: 'delete' | 'redownload' | 'rollback'; readonly kind: Kind };

export function ModelQuestion({ confirming, onCancel, onConfirm }: { confirming: Confirming; onCancel: () => void; onConfirm: () => void }) {
  if (confirming.action === 'delete') {
    return (
      <ConfirmDialog
        title={confirming.kind === 'llm' ? 'Delete the transform model?' : 'Delete the embedding + OCR models?'}
        body={
          confirming.kind === 'llm'
            ? 'Transforms stop working until you download it again. Your clips are untouched.'
            : 'Semantic search falls back to keyword-only and images stop being read. Your clips are untouched, and re-downloading rebuilds the index.'
        }
        confirmLabel="Delete"
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    );
  }
  if (confirming.action === 'redownload') {
    return (
      <ConfirmDialog
        title="Re-download this model?"
        body="Vondo will remove the installed copy, download the pinned version again, validate every checksum, and rebuild semantic data when required. Your clips are untouched."
        confirmLabel="Re-download"
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    );
  }
  return (
    <ConfirmDialog
      title="Restore the previous model?"
      body="The current model will be replaced by the last known-working copy. Semantic vectors will be discarded and rebuilt so model and index versions cannot be mixed."
      confirmLabel="Rollback"
      onCancel={onCancel}
      onConfirm={onConfirm}
    />
  );
}
