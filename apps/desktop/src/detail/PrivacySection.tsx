// The detail's privacy section: concealing, keeping a clip on this device, and its expiry.
import { useEffect, useRef, useState } from 'react';
import { CONCEAL_PRIVACY_LINES, concealConfirmation, revealConfirmation } from '@vondo/core/clips/conceal';
import { EXPIRY_OPTIONS, expiryOptionOf, expiryTimeOf, explainExpiry, relativeExpiry, validateExpiry } from '@vondo/core/clips/expiry';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { Toggle } from '../ui/Rows.tsx';
import type { CardClip } from '../cards/card-text.ts';
import { DetailSection } from './parts.tsx';
import { useDetailServices } from './services.tsx';

export const PRIVACY_SAVE_FAILED = 'Vondo could not save this privacy setting. Please try again.';
export const ALREADY_SYNCED_NOTE =
  'This clip has already synced to your other devices. Marking it local-only stops further changes leaving this device, but it cannot take back the copies they already hold. Delete it if you need it gone from all of them.';

const localDate = (iso: string): string => new Date(iso).toLocaleDateString();

export function expirySummary(expiresAt: string | undefined): string {
  return expiresAt === undefined ? 'Never expires' : `Expires ${localDate(expiresAt)}`;
}

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function PrivacySection({ clip, peerCount }: { clip: CardClip; peerCount: number }) {
  const services = useDetailServices();
  const now = useNow();
  const busy = useRef(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const [custom, setCustom] = useState('');
  const concealed = clip.concealed === true;
  const localOnly = clip.localOnly === true;

  /** One change at a time: a second one while one saves is refused. */
  const change = async (work: () => Promise<void>, failure: string = PRIVACY_SAVE_FAILED): Promise<boolean> => {
    if (busy.current) return false;
    busy.current = true;
    setSaving(true);
    setError(null);
    try {
      await work();
      return true;
    } catch {
      setError(failure);
      return false;
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };

  const pressed = customOpen ? undefined : expiryOptionOf(clip.expiresAt, now);
  const confirmation = concealed ? revealConfirmation(1) : concealConfirmation(1);
  const explanation = explainExpiry({ localOnly }, clip.expiresAt, peerCount, { nowMs: now });
  const summary = localOnly ? `This device only · ${expirySummary(clip.expiresAt)}` : expirySummary(clip.expiresAt);
  return (
    <DetailSection icon="lock" title="Privacy & expiry" summary={summary}>
      <div className="detail-label">Privacy</div>
      <div className="detail-switch-row">
        <div>
          <div className="detail-switch-title">Conceal as a secret</div>
          <div className="detail-note">{concealed ? CONCEAL_PRIVACY_LINES.concealed : CONCEAL_PRIVACY_LINES.open}</div>
        </div>
        <Toggle on={concealed} label="Conceal this clip as a secret" disabled={saving} onChange={() => setConfirming(true)} />
      </div>
      <div className="detail-switch-row">
        <div>
          <div className="detail-switch-title">Keep on this device only</div>
          <div className="detail-note">{localOnly ? 'This clip is excluded from every sync transport.' : 'Excludes this clip from relay and peer-to-peer sync.'}</div>
        </div>
        <Toggle on={localOnly} label="Keep this clip on this device only" disabled={saving} onChange={(next) => void change(() => services.setLocalOnly(clip.id, next))} />
      </div>
      {!localOnly && services.hasLikelySynced(clip.id) ? <p className="detail-note">{ALREADY_SYNCED_NOTE}</p> : null}
      <hr className="detail-divider" />
      <div className="detail-label">
        Expiry{clip.expiresAt === undefined ? '' : ` · ${relativeExpiry(clip.expiresAt, now)}`}
      </div>
      <div className="detail-chips">
        {EXPIRY_OPTIONS.map((option) => (
          <button
            key={option.id}
            type="button"
            className="detail-chip"
            aria-pressed={pressed === option.id}
            disabled={saving}
            onClick={() => {
              setCustomOpen(false);
              void change(() => services.setExpiry(clip.id, expiryTimeOf(option.id, Date.now())));
            }}
          >
            {option.label}
          </button>
        ))}
        <button type="button" className="detail-chip" aria-pressed={customOpen} disabled={saving} onClick={() => setCustomOpen((open) => !open)}>
          Custom…
        </button>
      </div>
      {customOpen ? (
        <div className="detail-buttons">
          <input
            type="datetime-local"
            className="detail-input"
            aria-label="Custom expiry"
            value={custom}
            onChange={(event) => {
              setCustom(event.target.value);
              setError(null);
            }}
          />
          <button
            type="button"
            className="button button-secondary"
            disabled={saving || custom === ''}
            onClick={() => {
              const checked = validateExpiry(custom, Date.now());
              if (!checked.ok) {
                setError(checked.message);
                return;
              }
              void change(() => services.setExpiry(clip.id, checked.expiresAt)).then((saved) => {
                if (!saved) return;
                setCustomOpen(false);
                setCustom('');
              });
            }}
          >
            {saving ? 'Saving…' : 'Set'}
          </button>
        </div>
      ) : null}
      {error === null ? null : (
        <div className="detail-error" role="alert">
          {error}
        </div>
      )}
      <p className="detail-note" style={clip.expiresAt === undefined ? undefined : { fontWeight: 700 }}>
        {explanation.summary}
      </p>
      {explanation.effects.length === 0 ? null : (
        <ul className="detail-note">
          {explanation.effects.map((effect) => (
            <li key={effect}>{effect}</li>
          ))}
        </ul>
      )}
      {confirming ? (
        <ConfirmDialog
          title={confirmation.title}
          body={confirmation.paragraphs.join('\n\n')}
          confirmLabel={confirmation.confirmLabel}
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            void change(() => services.setConcealed(clip.id, !concealed));
          }}
        />
      ) : null}
    </DetailSection>
  );
}
