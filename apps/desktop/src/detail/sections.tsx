// The clip detail's further sections: privacy and expiry, collections, conversions, the AI transform,
// code tools, provenance and the conflict notice. Each works on the open clip and goes through the
// panel's services.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { CONCEAL_PRIVACY_LINES, concealConfirmation, revealConfirmation } from '@vondo/core/clips/conceal';
import { EXPIRY_OPTIONS, expiryOptionOf, expiryTimeOf, explainExpiry, relativeExpiry, validateExpiry } from '@vondo/core/clips/expiry';
import { isRunnableLanguage } from '@vondo/core/actions/open';
import { suggestTransforms } from '@vondo/core/transforms/apply';
import type { TransformSuggestion } from '@vondo/core/transforms/apply';
import { recordClipType } from '@vondo/core/records/kinds';
import type { ClipType } from '@vondo/core/records/kinds';
import { newestConflictRevision } from '@vondo/core/library/edits';
import type { ClipRevision } from '@vondo/core/storage/types';
import { transformAvailability, transformLabel, transformPresets, transformRefusal, transformTones } from '@vondo/core/ai/transform-prompts';
import type { TransformBackendStatus, TransformChoice, TransformKind } from '@vondo/core/ai/transform-prompts';
import { MODELS_UNPINNED } from '@vondo/core/ai/support-models';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { Toggle } from '../ui/Rows.tsx';
import type { CardClip } from '../cards/card-text.ts';
import { DetailSection } from './parts.tsx';
import { RUN_FAILED_DEFAULT, codeRunText, derivedHeading, isPromptSaved, missingSourcesText, modelErrorMessage, modelSizeText, readSavedPrompts, withSavedPrompt } from './detail-text.ts';
import { useDetailServices } from './services.tsx';

export const PRIVACY_SAVE_FAILED = 'Vondo could not save this privacy setting. Please try again.';
export const ALREADY_SYNCED_NOTE =
  'This clip has already synced to your other devices. Marking it local-only stops further changes leaving this device, but it cannot take back the copies they already hold. Delete it if you need it gone from all of them.';

const localDate = (iso: string): string => new Date(iso).toLocaleDateString();
const localDateTime = (iso: string): string => new Date(iso).toLocaleString();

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

export interface DetailCollection {
  readonly id: string;
  readonly name: string;
  readonly icon?: string;
}

export function CollectionsSection({ clip, collections, onSetCollection }: { clip: CardClip; collections: readonly DetailCollection[]; onSetCollection: (collection: DetailCollection, present: boolean) => void }) {
  const inside = collections.filter((collection) => clip.collectionIds.includes(collection.id));
  const count = clip.collectionIds.length;
  const summary = count === 0 ? 'None' : count === 1 ? (inside[0]?.name ?? '1 collection') : `${count} collections`;
  return (
    <DetailSection icon="folder" title="Collections" summary={summary}>
      <div className="detail-chips">
        {collections.map((collection) => {
          const member = clip.collectionIds.includes(collection.id);
          return (
            <button key={collection.id} type="button" className="detail-chip" aria-pressed={member} onClick={() => onSetCollection(collection, !member)}>
              {collection.icon === undefined ? '' : `${collection.icon} `}
              {collection.name}
            </button>
          );
        })}
      </div>
    </DetailSection>
  );
}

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

// AI transform

const CHIP_ORDER: readonly { id: TransformKind; label: string }[] = [...transformPresets, { id: 'tone', label: 'Change tone' }, { id: 'custom', label: 'Custom' }];
const capitalised = (word: string): string => word.charAt(0).toUpperCase() + word.slice(1);
export const SAVE_RESULT_FAILED = 'Couldn’t save the result as a clip. Try again.';

interface DownloadView {
  readonly received: number;
  readonly total: number;
  readonly verifying: boolean;
}

function useSettingsSnapshot() {
  const services = useDetailServices();
  return useSyncExternalStore(services.subscribeSettings, services.settings);
}

export function TransformSection({ clip, text, onOpenClip }: { clip: CardClip; text: string; onOpenClip?: ((id: string) => void) | undefined }) {
  const services = useDetailServices();
  const backend = services.transforms;
  const settings = useSettingsSnapshot();
  const [status, setStatus] = useState<TransformBackendStatus | null>(null);
  const [modelBytes, setModelBytes] = useState(0);
  const [downloadable, setDownloadable] = useState(true);
  const [modelId, setModelId] = useState<string | null>(null);
  const [download, setDownload] = useState<DownloadView | null>(null);
  const [output, setOutput] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [row, setRow] = useState<'tone' | 'custom' | null>(null);
  const [prompt, setPrompt] = useState('');
  const [last, setLast] = useState<TransformChoice | null>(null);
  const [saved, setSaved] = useState(false);
  const abort = useRef<AbortController | null>(null);

  useEffect(() => {
    let live = true;
    backend
      .status()
      .catch((): TransformBackendStatus => 'unsupported')
      .then((found) => {
        if (live) setStatus(found);
      })
      .catch(() => undefined);
    backend
      .modelBytes()
      .then((bytes) => {
        if (live) setModelBytes(bytes);
      })
      .catch(() => undefined);
    backend
      .model()
      .then((id) => {
        if (live) setModelId(id);
      })
      .catch(() => undefined);
    void backend
      .downloadable?.()
      .then((pinned) => {
        if (live) setDownloadable(pinned);
      })
      .catch(() => undefined);
    let stop: (() => void) | undefined;
    backend
      .subscribeDownload((event) => {
        if (!live) return;
        if (event.phase === 'progress') setDownload({ received: event.received, total: event.total, verifying: false });
        else if (event.phase === 'verifying') setDownload((current) => ({ received: current?.received ?? 0, total: current?.total ?? 0, verifying: true }));
        else if (event.phase === 'done') {
          setDownload(null);
          setStatus('ready');
        } else if (event.phase === 'cancelled') {
          setDownload(null);
        } else {
          setDownload(null);
          setError(modelErrorMessage(new Error(event.message)));
        }
      })
      .then((unsubscribe) => {
        if (live) stop = unsubscribe;
        else unsubscribe();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
      abort.current?.abort();
    };
  }, [backend]);

  if (status === null) return null;
  const availability = transformAvailability(settings, status);
  if (availability === 'unsupported' || availability === 'off') return null;

  const prompts = readSavedPrompts(settings.savedPrompts);
  const clipCheck = { sensitive: clip.concealed === true };
  const refusalOf = (choice: Pick<TransformChoice, 'id' | 'tone'>) => transformRefusal(clipCheck, text, choice);
  const firstRefusal = transformRefusal(clipCheck, text, { id: 'summarize' }) !== undefined && (clip.concealed === true || text.trim() === '') ? transformRefusal(clipCheck, text) : CHIP_ORDER.map((chip) => refusalOf({ id: chip.id })).find((message) => message !== undefined);

  const run = (choice: TransformChoice) => {
    const refused = refusalOf(choice);
    if (refused !== undefined) {
      setError(refused);
      return;
    }
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    setRunning(true);
    setOutput('');
    setError(null);
    setLast(choice);
    setSaved(false);
    setRow(null);
    void (async () => {
      try {
        for await (const piece of backend.transform(text, choice, controller.signal)) {
          if (controller.signal.aborted) break;
          setOutput((current) => current + piece);
        }
      } catch (failure) {
        if (!controller.signal.aborted) setError(modelErrorMessage(failure, RUN_FAILED_DEFAULT));
      } finally {
        if (abort.current === controller) {
          abort.current = null;
          setRunning(false);
        }
      }
    })();
  };

  if (availability === 'needs-download') {
    const percent = download === null || download.total <= 0 ? 0 : Math.round((download.received / download.total) * 100);
    return (
      <div className="detail-block" aria-label="AI transform">
        <div className="detail-label">AI transform</div>
        {download === null && !downloadable ? (
          <p className="detail-note" role="status">
            {MODELS_UNPINNED}
          </p>
        ) : download === null ? (
          <>
            <button
              type="button"
              className="button button-secondary"
              onClick={() => {
                setError(null);
                setDownload({ received: 0, total: modelBytes, verifying: false });
                backend.startDownload().catch((failure: unknown) => {
                  setDownload(null);
                  setError(modelErrorMessage(failure));
                });
              }}
            >
              Download transform model{modelSizeText(modelBytes) === '' ? '' : ` · ${modelSizeText(modelBytes)}`}
            </button>
            <p className="detail-note">Runs entirely on this device. Nothing is sent anywhere.</p>
          </>
        ) : (
          <>
            <div className="detail-progress" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
              <span style={{ width: `${percent}%` }} />
            </div>
            <div className="detail-buttons">
              <span className="detail-note">{download.verifying ? 'Verifying checksum…' : `Downloading model · ${percent}%`}</span>
              {download.verifying ? null : (
                <button type="button" className="text-button" onClick={() => void backend.cancelDownload().catch(() => undefined)}>
                  Cancel
                </button>
              )}
            </div>
          </>
        )}
        {error === null ? null : (
          <div className="detail-error" role="alert">
            {error}
          </div>
        )}
      </div>
    );
  }

  const savePrompt = () => {
    const next = withSavedPrompt(prompts, prompt, crypto.randomUUID(), new Date());
    if (next !== prompts) void services.updateSetting('savedPrompts', next).catch(() => undefined);
  };
  const forgetPrompt = (id: string) => void services.updateSetting('savedPrompts', prompts.filter((entry) => entry.id !== id)).catch(() => undefined);
  const runCustom = (value: string) => {
    if (value.trim() !== '') run({ id: 'custom', prompt: value });
  };
  const promptSaved = prompt.trim() !== '' && isPromptSaved(prompts, prompt);

  return (
    <div className="detail-block" aria-label="AI transform">
      <div className="detail-label">AI transform</div>
      <div className="detail-chips" onPointerEnter={() => void backend.warm().catch(() => undefined)}>
        {CHIP_ORDER.map((chip) => (
          <button
            key={chip.id}
            type="button"
            className="detail-chip"
            aria-pressed={(chip.id === 'tone' && row === 'tone') || (chip.id === 'custom' && row === 'custom')}
            disabled={running || refusalOf({ id: chip.id }) !== undefined}
            onClick={() => {
              if (chip.id === 'tone') setRow((current) => (current === 'tone' ? null : 'tone'));
              else if (chip.id === 'custom') setRow((current) => (current === 'custom' ? null : 'custom'));
              else run({ id: chip.id });
            }}
          >
            {chip.label}
          </button>
        ))}
      </div>
      {row === 'tone' ? (
        <div className="detail-chips">
          {transformTones.map((tone) => (
            <button key={tone} type="button" className="detail-chip" disabled={running} onClick={() => run({ id: 'tone', tone })}>
              {capitalised(tone)}
            </button>
          ))}
        </div>
      ) : null}
      {row === 'custom' ? (
        <>
          <div className="detail-buttons">
            <input
              className="detail-input"
              aria-label="Custom prompt"
              placeholder="Tell the model what to do with this clip…"
              value={prompt}
              onChange={(event) => setPrompt(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') runCustom(prompt);
              }}
            />
            <button type="button" className="button button-secondary" disabled={running || prompt.trim() === ''} onClick={() => runCustom(prompt)}>
              Run
            </button>
            <button type="button" className="button button-secondary" disabled={prompt.trim() === '' || promptSaved} onClick={savePrompt}>
              {promptSaved ? 'Saved' : 'Save prompt'}
            </button>
          </div>
          <div className="detail-chips">
            {prompts.map((entry) => (
              <span key={entry.id} className="detail-chip-pair">
                <button
                  type="button"
                  className="detail-chip"
                  style={{ maxWidth: 220, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
                  title={entry.prompt}
                  disabled={running}
                  onClick={() => {
                    setPrompt(entry.prompt);
                    runCustom(entry.prompt);
                  }}
                >
                  {entry.name}
                </button>
                <button type="button" className="detail-chip-remove" aria-label={`Forget prompt ${entry.name}`} title="Forget this prompt" onClick={() => forgetPrompt(entry.id)}>
                  ×
                </button>
              </span>
            ))}
          </div>
        </>
      ) : null}
      {firstRefusal === undefined ? null : <p className="detail-note">{firstRefusal}</p>}
      {running || output !== '' ? (
        <div className="detail-output thin-scroll" data-testid="transform-output" style={{ maxHeight: 200, whiteSpace: 'pre-wrap' }}>
          {output}
          {running ? '▍' : ''}
        </div>
      ) : null}
      {running ? (
        <button type="button" className="button button-secondary" onClick={() => abort.current?.abort()}>
          Stop
        </button>
      ) : null}
      {!running && output !== '' && last !== null ? (
        <div className="detail-buttons">
          <button type="button" className="button button-secondary" onClick={() => void services.copyText(output).catch(() => undefined)}>
            Copy without saving
          </button>
          <button
            type="button"
            className="button button-primary"
            disabled={modelId === null || saved}
            onClick={() => {
              if (modelId === null) return;
              setSaved(true);
              services.createGeneratedClip(output, [clip.id], last.id, modelId).then(
                (id) => onOpenClip?.(id),
                () => {
                  setSaved(false);
                  setError(SAVE_RESULT_FAILED);
                },
              );
            }}
          >
            {saved ? 'Saved as new clip' : 'Save as new clip'}
          </button>
          <button type="button" className="text-button" onClick={() => run(last)}>
            Regenerate {transformLabel(last).toLowerCase()}
          </button>
        </div>
      ) : null}
      {error === null ? null : (
        <div className="detail-buttons">
          <span className="detail-error" role="alert">
            {error}
          </span>
          {last === null ? null : (
            <button type="button" className="text-button" onClick={() => run(last)}>
              Retry
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function CodeToolsSection({ clip, text, onCopyText }: { clip: CardClip; text: string; onCopyText: (text: string) => void }) {
  const services = useDetailServices();
  const [confirming, setConfirming] = useState(false);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const language = clip.language ?? '';
  const runnable = isRunnableLanguage(language);
  return (
    <DetailSection icon="code" title="Code tools" summary={language === '' ? 'language unknown' : language}>
      <div className="detail-buttons">
        <button type="button" className="button button-secondary" onClick={() => onCopyText(text)}>
          Copy code
        </button>
        <button type="button" className="button button-danger" disabled={!runnable || running} onClick={() => setConfirming(true)}>
          {running ? 'Running…' : 'Run code…'}
        </button>
      </div>
      {runnable ? null : <p className="detail-note">Vondo will not guess a runtime. Copy this {language === '' ? 'unidentified language' : language} clip into the appropriate tool.</p>}
      {result === null ? null : <pre className="detail-output thin-scroll">{result}</pre>}
      {failure === null ? null : (
        <div className="detail-error" role="alert">
          {failure}
        </div>
      )}
      {confirming ? (
        <ConfirmDialog
          title={`Run this ${language} code?`}
          body="This executes the clip as a local process with your user permissions. Review the code first. Vondo never runs code automatically and stops it after 10 seconds."
          confirmLabel="Run code"
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            setRunning(true);
            setResult(null);
            setFailure(null);
            services
              .runCode(text, language)
              .then(
                (outcome) => setResult(codeRunText(outcome)),
                (reason: unknown) => setFailure(reason instanceof Error && reason.message !== '' ? reason.message : String(reason)),
              )
              .finally(() => setRunning(false));
          }}
        />
      ) : null}
    </DetailSection>
  );
}

export function Provenance({ clip, onOpenClip }: { clip: CardClip; onOpenClip?: ((id: string) => void) | undefined }) {
  const services = useDetailServices();
  const from = clip.generatedFrom;
  const sources = from === undefined ? { present: [], missing: 0 } : services.provenanceSources(clip);
  const derived = services.provenanceDerived(clip.id);
  if (from === undefined && derived.length === 0) return null;
  const name = (item: { title: string; preview: string }) => (item.title.trim() === '' ? item.preview : item.title);
  return (
    <div className="detail-block">
      <div className="detail-label">Provenance</div>
      {from === undefined ? null : (
        <>
          <p className="detail-note">
            Generated by <b>{from.operation}</b>
            {from.model === 'deterministic' ? '' : ` using ${from.model}`}
            {` · ${localDateTime(from.generatedAt)}`}
          </p>
          {sources.present.map((item) => (
            <button key={item.id} type="button" className="text-button" disabled={onOpenClip === undefined} onClick={() => onOpenClip?.(item.id)}>
              ↑ {name(item)}
            </button>
          ))}
          {sources.missing > 0 ? <p className="detail-note">{missingSourcesText(sources.missing)}</p> : null}
        </>
      )}
      {derived.length === 0 ? null : (
        <>
          <p className="detail-note">{derivedHeading(derived.length)}</p>
          {derived.map((item) => (
            <button key={item.id} type="button" className="text-button" disabled={onOpenClip === undefined} onClick={() => onOpenClip?.(item.id)}>
              ↓ {name(item)}
            </button>
          ))}
        </>
      )}
    </div>
  );
}

export function ConflictNotice({ clip }: { clip: CardClip }) {
  const services = useDetailServices();
  const [revision, setRevision] = useState<ClipRevision | undefined>(undefined);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    services
      .listRevisions(clip.id)
      .then((revisions) => {
        const newestFirst = [...revisions].sort((a, b) => b.createdAt.localeCompare(a.createdAt));
        if (live) setRevision(newestConflictRevision(newestFirst));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [clip.id, round, services]);
  if (revision === undefined) return null;
  return (
    <div className="detail-conflict" role="note">
      <div className="detail-switch-title">This snippet was edited on two devices at once</div>
      <p className="detail-note">
        You are looking at the version that arrived {revision.operation ?? 'from another device'}. Vondo kept your contested local snippet edit in a private safety slot.
      </p>
      <button type="button" className="button button-secondary" onClick={() => void services.restoreRevision(clip.id, revision.id).then(() => setRound((value) => value + 1), () => undefined)}>
        Restore my version
      </button>
    </div>
  );
}
