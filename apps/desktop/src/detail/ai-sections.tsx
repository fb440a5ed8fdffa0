// The clip detail's sections fed by the on-device AI: what it suggests for the clip (a title, an
// expiry, collections) and what it found in it (labels, a translation, text in a picture), with the
// user's corrections going back through the panel's services.
import { useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { suggestClipExtras } from '@vondo/core/ai/run-conditions';
import { logCapture } from '@vondo/core/log/log';
import { recordClipType } from '@vondo/core/records/kinds';
import type { ClipRecord } from '@vondo/core/records/types';
import type { CardClip } from '../cards/card-text.ts';
import { DetailSection } from './parts.tsx';
import type { DetailCollection } from './CollectionsSection.tsx';
import { useDetailServices } from './services.tsx';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

const localDateTime = (iso: string): string => new Date(iso).toLocaleString();

export const REMOVE_AI_DATA_NOTE = 'Removes the text found in it, its translation, labels, link preview and search-by-meaning data from this device. The clip itself stays.';

export function nearDuplicateText(count: number): string {
  return `${count} visually similar screenshot${count === 1 ? '' : 's'} found on this device.`;
}

/** What the suggestions look at: the title being edited, the text and the clip's own AI data. */
function useClipExtras(clip: CardClip, title: string, text: string, collections: readonly DetailCollection[]) {
  // A long text is read again only once typing lets up, so the suggestions never hold up a keystroke.
  const settledText = useDeferredValue(text);
  const concealed = clip.concealed === true;
  const type = recordClipType(clip.kind) ?? 'text';
  const { expiresAt, sensitiveReason, labels } = clip;
  return useMemo(() => {
    const record = {
      type,
      title,
      sensitive: concealed,
      ...(expiresAt === undefined ? {} : { expiresAt }),
      meta: (sensitiveReason === undefined ? {} : { sensitiveReason }) as ClipRecord['meta'],
    };
    return suggestClipExtras(record, concealed ? '' : settledText, { labels: labels === undefined ? [] : [...labels] }, { existingCollections: collections, now: new Date() });
  }, [type, title, concealed, expiresAt, sensitiveReason, labels, settledText, collections]);
}

export function SuggestionsSection({
  clip,
  title,
  text,
  collections,
  onUseTitle,
}: {
  clip: CardClip;
  title: string;
  text: string;
  collections: readonly DetailCollection[];
  onUseTitle: (title: string) => void;
}) {
  const services = useDetailServices();
  const extras = useClipExtras(clip, title, text, collections);
  const [creating, setCreating] = useState<string | null>(null);
  const creatingRef = useRef(false);
  const nearDuplicates = clip.nearDuplicateCount ?? 0;
  const count = (extras.title === undefined ? 0 : 1) + (extras.expiry === undefined ? 0 : 1) + extras.collections.length + (nearDuplicates > 0 ? 1 : 0);
  if (count === 0) return null;

  /** One collection at a time: the others do nothing while one is being made. */
  const createAndAdd = (name: string) => {
    if (creatingRef.current) return;
    creatingRef.current = true;
    setCreating(name);
    void services
      .createCollection(name)
      .then((collectionId) => services.setClipCollection(clip.id, collectionId, true))
      .catch(() => undefined)
      .finally(() => {
        creatingRef.current = false;
        setCreating(null);
      });
  };

  return (
    <DetailSection icon="sparkle" title="Suggestions" badge={count}>
      <p className="detail-note">Nothing is applied until you click it.</p>
      {extras.title === undefined ? null : (
        <div className="detail-suggestion">
          <span>Title: “{extras.title}”</span>
          <button type="button" className="button button-secondary" onClick={() => onUseTitle(extras.title as string)}>
            Use title
          </button>
        </div>
      )}
      {extras.expiry === undefined ? null : (
        <div className="detail-suggestion">
          <span>
            {extras.expiry.label} · remove after {localDateTime(extras.expiry.at)}
          </span>
          <button type="button" className="button button-secondary" onClick={() => void services.setExpiry(clip.id, extras.expiry?.at).catch(() => undefined)}>
            Set expiry
          </button>
        </div>
      )}
      {extras.collections.map((name) => (
        <div key={name} className="detail-suggestion">
          <span>Create a “{name}” collection for similar clips</span>
          <button type="button" className="button button-secondary" disabled={creating === name} onClick={() => createAndAdd(name)}>
            Create &amp; add
          </button>
        </div>
      ))}
      {nearDuplicates > 0 ? <p className="detail-note">{nearDuplicateText(nearDuplicates)}</p> : null}
    </DetailSection>
  );
}

function useTranslationAvailable(): boolean {
  const services = useDetailServices();
  const [available, setAvailable] = useState(false);
  useAsyncEffect((live) => {
    services
      .translationAvailable()
      .then((answer) => {
        if (live()) setAvailable(answer);
      })
      .catch(() => undefined);
  }, [services]);
  return available;
}

/** The text read from a picture, as the open section shows it. */
function FoundText({ clipId, text }: { clipId: string; text: string }) {
  // Its size goes to the diagnostic log, never the text: the log keeps no clip content.
  useEffect(() => {
    logCapture('detail.ocr.shown', { clipId, chars: text.length });
  }, [clipId, text.length]);
  return <pre className="detail-output thin-scroll">{text}</pre>;
}

export function FoundSection({ clip, onSelectLabel, onCopyText }: { clip: CardClip; onSelectLabel?: ((label: string) => void) | undefined; onCopyText: (text: string) => void }) {
  const services = useDetailServices();
  const translationAvailable = useTranslationAvailable();
  const [correcting, setCorrecting] = useState(false);
  const [corrected, setCorrected] = useState('');
  const concealed = clip.concealed === true;
  const labels = clip.labels ?? [];
  const translation = translationAvailable && clip.translatedText !== undefined && clip.translatedText !== '' ? clip.translatedText : undefined;
  const ocr = clip.ocrText !== undefined && clip.ocrText.trim() !== '' ? clip.ocrText : undefined;
  const count = labels.length + (translation === undefined ? 0 : 1) + (ocr === undefined ? 0 : 1);
  if (concealed && count === 0) return null;

  const removeLabel = (label: string) => {
    void services
      .recordAiFeedback(clip.id, 'wrong-type')
      .catch(() => undefined)
      .then(() => services.correctAiData(clip.id, { labels: labels.filter((kept) => kept !== label) }))
      .catch(() => undefined);
  };
  const toggleCorrection = () => {
    if (!correcting) {
      void services.recordAiFeedback(clip.id, 'bad-ocr').catch(() => undefined);
      setCorrected(ocr ?? '');
    }
    setCorrecting(!correcting);
  };

  return (
    <DetailSection icon="sparkle" title="Found on this device" badge={count} {...(count === 0 ? { summary: 'None yet' } : {})}>
      {count === 0 ? <p className="detail-note">None yet</p> : null}
      {labels.length === 0 ? null : (
        <div className="detail-chips">
          {labels.map((label) => (
            <span key={label} className="detail-chip-pair">
              <button type="button" className="detail-chip detail-chip-label" aria-label={`Show every clip labelled ${label}`} disabled={onSelectLabel === undefined} onClick={() => onSelectLabel?.(label)}>
                {label}
              </button>
              <button type="button" className="detail-chip-remove" aria-label={`Remove wrong label ${label}`} title="Wrong type" onClick={() => removeLabel(label)}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {translation === undefined ? null : (
        <>
          <div className="detail-label">
            Translation{clip.sourceLanguage !== undefined && clip.targetLanguage !== undefined ? ` · ${clip.sourceLanguage} → ${clip.targetLanguage}` : ''}. Generated from the clip's title and preview for search.
          </div>
          <p className="detail-note">{translation}</p>
        </>
      )}
      {ocr === undefined ? null : (
        <>
          <div className="detail-label-row">
            <span className="detail-label">
              Text found in image{clip.ocrScript === undefined ? '' : ` · ${clip.ocrScript}`}. Searchable.
            </span>
            <button type="button" className="text-button" aria-pressed={correcting} onClick={toggleCorrection}>
              Correct
            </button>
            <button type="button" className="text-button" onClick={() => onCopyText(ocr)}>
              Copy text
            </button>
          </div>
          {correcting ? (
            <>
              <textarea className="detail-field" aria-label="Correct text found in image" style={{ minHeight: 110 }} value={corrected} onChange={(event) => setCorrected(event.target.value)} />
              <div className="detail-buttons">
                <button
                  type="button"
                  className="button button-primary"
                  onClick={() => {
                    setCorrecting(false);
                    void services.correctAiData(clip.id, { ocrText: corrected }).catch(() => undefined);
                  }}
                >
                  Save correction locally
                </button>
              </div>
            </>
          ) : (
            <FoundText clipId={clip.id} text={ocr} />
          )}
        </>
      )}
      {concealed ? null : (
        <>
          <div className="detail-buttons">
            <button type="button" className="button button-secondary" onClick={() => void services.rerunAi(clip.id).catch(() => undefined)}>
              Re-run AI
            </button>
            <button type="button" className="button button-danger" onClick={() => void services.removeAiData(clip.id).catch(() => undefined)}>
              Remove AI data
            </button>
          </div>
          <p className="detail-note">{REMOVE_AI_DATA_NOTE}</p>
        </>
      )}
    </DetailSection>
  );
}
