// The detail's conversions: what the text converts to, copied, saved as a new clip or put in its place.
import { useEffect, useState } from 'react';
import { suggestTransforms } from '@vondo/core/transforms/apply';
import type { TransformSuggestion } from '@vondo/core/transforms/apply';
import { recordClipType } from '@vondo/core/records/kinds';
import type { ClipType } from '@vondo/core/records/kinds';
import type { CardClip } from '../cards/card-text.ts';
import { DetailSection } from './parts.tsx';
import { useDetailServices } from './services.tsx';

/**
 * The conversions of a text once it has stopped changing: every conversion runs over the whole text,
 * which takes a while for a long clip, so neither opening the panel nor typing waits for them.
 */
function useSettledConversions(text: string, type: ClipType | undefined): readonly TransformSuggestion[] {
  const [settled, setSettled] = useState<{ text: string; type: ClipType | undefined; list: readonly TransformSuggestion[] } | null>(null);
  const first = settled === null;
  useEffect(() => {
    const timer = setTimeout(() => setSettled({ text, type, list: suggestTransforms(text, type === undefined ? {} : { type }) }), first ? 0 : 300);
    return () => clearTimeout(timer);
  }, [text, type, first]);
  return settled?.list ?? [];
}

export function ConvertSection({
  clip,
  text,
  onCopyText,
  onOpenClip,
  onReplace,
}: {
  clip: CardClip;
  text: string;
  onCopyText: (text: string) => void;
  onOpenClip?: ((id: string) => void) | undefined;
  onReplace: (output: string) => void;
}) {
  const services = useDetailServices();
  const type = recordClipType(clip.kind);
  const conversions = useSettledConversions(text, type);
  const [selected, setSelected] = useState<string | null>(null);
  const [armed, setArmed] = useState(false);
  const chosen = conversions.find((entry) => entry.id === selected);
  if (conversions.length === 0) return null;
  return (
    <DetailSection icon="refresh" title="Convert" summary={`${conversions.length} available`}>
      <p className="detail-note">Pick one to preview the result. Your clip is not changed.</p>
      <div className="detail-chips">
        {conversions.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className="detail-chip"
            aria-pressed={entry.id === selected}
            onClick={() => {
              setArmed(false);
              setSelected((current) => (current === entry.id ? null : entry.id));
            }}
          >
            {entry.label}
          </button>
        ))}
      </div>
      {chosen === undefined ? null : (
        <>
          <pre className="detail-output thin-scroll">{chosen.output}</pre>
          <div className="detail-buttons">
            <button type="button" className="button button-secondary" onClick={() => onCopyText(chosen.output)}>
              Copy result
            </button>
            <button
              type="button"
              className="button button-primary"
              onClick={() =>
                void services
                  .createTransformedClip(clip.id, chosen.output, chosen.label)
                  .then((id) => onOpenClip?.(id))
                  .catch(() => undefined)
              }
            >
              Save as new clip
            </button>
            {armed ? (
              <button
                type="button"
                className="button button-danger"
                onClick={() => {
                  setArmed(false);
                  onReplace(chosen.output);
                }}
              >
                Replace now
              </button>
            ) : (
              <button type="button" className="button button-secondary" onClick={() => setArmed(true)}>
                Replace original
              </button>
            )}
          </div>
        </>
      )}
      <p className="detail-note">A new clip keeps this one intact and links back to it. Replacing overwrites this clip. The previous version stays in its history.</p>
    </DetailSection>
  );
}
