// The detail's AI transform: presets, tone and a custom prompt run by the on-device model, and its result
// kept as a new clip or in place of this one.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { transformAvailability, transformLabel, transformPresets, transformRefusal, transformTones } from '@vondo/core/ai/transform-prompts';
import type { TransformChoice, TransformKind } from '@vondo/core/ai/transform-prompts';
import { MODELS_UNPINNED } from '@vondo/core/ai/support-models';
import type { CardClip } from '../cards/card-text.ts';
import { RUN_FAILED_DEFAULT, isPromptSaved, modelErrorMessage, modelSizeText, readSavedPrompts, withSavedPrompt } from './detail-text.ts';
import { useDetailServices } from './services.tsx';
import { useTransformModel } from './useTransformModel.ts';

const CHIP_ORDER: readonly { id: TransformKind; label: string }[] = [...transformPresets, { id: 'tone', label: 'Change tone' }, { id: 'custom', label: 'Custom' }];
const capitalised = (word: string): string => word.charAt(0).toUpperCase() + word.slice(1);
export const SAVE_RESULT_FAILED = 'Couldn’t save the result as a clip. Try again.';

function useSettingsSnapshot() {
  const services = useDetailServices();
  return useSyncExternalStore(services.subscribeSettings, services.settings);
}

export function TransformSection({ clip, text, onOpenClip }: { clip: CardClip; text: string; onOpenClip?: ((id: string) => void) | undefined }) {
  const services = useDetailServices();
  const backend = services.transforms;
  const settings = useSettingsSnapshot();
  const [output, setOutput] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [row, setRow] = useState<'tone' | 'custom' | null>(null);
  const [prompt, setPrompt] = useState('');
  const [last, setLast] = useState<TransformChoice | null>(null);
  const [saved, setSaved] = useState(false);
  const abort = useRef<AbortController | null>(null);
  const { status, modelBytes, modelId, downloadable, download, setDownload } = useTransformModel(backend, setError);
  // A transform still running stops with the section.
  useEffect(() => () => abort.current?.abort(), [backend]);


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
