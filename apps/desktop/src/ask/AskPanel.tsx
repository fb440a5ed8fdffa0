// The ask panel above the library grid: runs the local transform model over several clips at once
// (summarise, compare, extract, or answer a question), streams the cited answer in, and copies it or
// saves it as a new clip. Concealed clips are left out before anything is packed; nothing leaves the
// device.
import { useEffect, useMemo, useRef, useState } from 'react';
import { transformAvailability } from '@vondo/core/ai/transform-prompts';
import type { TransformBackendStatus, TransformChoice } from '@vondo/core/ai/transform-prompts';
import { modelErrorMessage, RUN_FAILED_DEFAULT } from '../detail/detail-text.ts';
import { Button } from '../ui/Button.tsx';
import { ASK_MODES, askModeLabel, askModeName, askPrompt, packAskSources, packingWarning } from './ask-sources.ts';
import type { AskMode, AskSource } from './ask-sources.ts';
import { useAskModel } from './useAskModel.ts';
import './ask.css';

export interface AskClip extends AskSource {
  readonly concealed?: boolean | undefined;
}

/** What the panel uses of the local model and the library. */
export interface AskServices {
  status(): Promise<TransformBackendStatus>;
  model(): Promise<string | null>;
  transform(text: string, choice: TransformChoice, signal?: AbortSignal): AsyncIterable<string>;
  createGeneratedClip(text: string, sourceIds: readonly string[], operation: string, model: string): Promise<string>;
  copyText(text: string): Promise<void>;
}

export const ASK_NOT_READY = 'Install and enable the local transform model to use multi-clip operations.';
export const ASK_NOTE = 'Runs locally and must cite exact source clip IDs. Clipboard text is treated as untrusted data.';
const SAVE_FAILED = 'Couldn’t save that as a clip. Try again.';

export function AskPanel({
  clips,
  transformsEnabled,
  services,
  onClose,
}: {
  clips: readonly AskClip[];
  transformsEnabled: boolean;
  services: AskServices;
  onClose: () => void;
}) {
  const sources = useMemo(() => clips.filter((clip) => clip.concealed !== true), [clips]);
  const packed = useMemo(() => packAskSources(sources), [sources]);
  const [mode, setMode] = useState<AskMode>('summarize');
  const [question, setQuestion] = useState('');
  const [output, setOutput] = useState('');
  const [running, setRunning] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [ranMode, setRanMode] = useState<AskMode | null>(null);
  const current = useRef<AbortController | null>(null);

  const { status, modelId } = useAskModel(services);
  // A run still going stops with the panel.
  useEffect(() => () => current.current?.abort(), [services]);

  const availability = status === null ? null : transformAvailability({ aiTransformsEnabled: transformsEnabled }, status);
  if (availability === 'unsupported' || availability === 'off') return null;

  const questionMissing = mode === 'ask' && question.trim() === '';

  const run = (runMode: AskMode) => {
    if (runMode === 'ask' && question.trim() === '') return;
    current.current?.abort();
    const controller = new AbortController();
    current.current = controller;
    setOutput('');
    setError(null);
    setSaved(false);
    setRunning(true);
    setRanMode(runMode);
    const choice: TransformChoice = { id: 'custom', prompt: askPrompt(runMode, question) };
    void (async () => {
      try {
        for await (const piece of services.transform(packed.text, choice, controller.signal)) {
          if (controller.signal.aborted) break;
          setOutput((text) => text + piece);
        }
      } catch (failure) {
        if (!controller.signal.aborted) setError(modelErrorMessage(failure, RUN_FAILED_DEFAULT));
      } finally {
        if (current.current === controller) {
          current.current = null;
          setRunning(false);
        }
      }
    })();
  };

  const close = () => {
    current.current?.abort();
    onClose();
  };

  const save = () => {
    if (modelId === null || ranMode === null || saved) return;
    setSaved(true);
    services
      .createGeneratedClip(
        output,
        packed.included.map((clip) => clip.id),
        `multi-${ranMode}`,
        modelId,
      )
      .catch(() => {
        setSaved(false);
        setError(SAVE_FAILED);
      });
  };

  const warning = packingWarning(packed);
  return (
    <section className="ask-panel" aria-label="Ask your clips">
      <div className="ask-head">
        <strong>{`Local AI · ${packed.included.length} of ${clips.length} source clips`}</strong>
        <Button variant="ghost" onClick={close}>
          Close
        </Button>
      </div>
      {availability === null ? <p className="ask-note">Checking the local model…</p> : null}
      {availability !== null && availability !== 'ready' ? <p className="ask-note">{ASK_NOT_READY}</p> : null}
      {availability === 'ready' ? (
        <>
          {warning === '' ? null : (
            <p className="ask-warning" role="note">
              {warning}
            </p>
          )}
          <div className="ask-modes" role="group" aria-label="What to do">
            {ASK_MODES.map((each) => (
              <Button key={each} variant={each === mode ? 'primary' : 'secondary'} aria-pressed={each === mode} onClick={() => setMode(each)}>
                {askModeLabel(each)}
              </Button>
            ))}
          </div>
          {mode === 'ask' ? (
            <input
              className="ask-question"
              type="text"
              aria-label="Question"
              placeholder="Ask about these clips…"
              value={question}
              onChange={(event) => setQuestion(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !running) run(mode);
              }}
            />
          ) : null}
          <p className="ask-note">{ASK_NOTE}</p>
          <div className="ask-actions">
            <Button variant="primary" disabled={running || questionMissing} onClick={() => run(mode)}>
              {running ? 'Working…' : askModeName(mode)}
            </Button>
            {running ? <Button onClick={() => current.current?.abort()}>Cancel</Button> : null}
          </div>
          {output === '' ? null : (
            <div className="ask-output thin-scroll" data-testid="ask-output">
              {output}
            </div>
          )}
          {!running && output !== '' ? (
            <div className="ask-actions">
              <Button onClick={() => void services.copyText(output).catch(() => undefined)}>Copy without saving</Button>
              <Button variant="primary" disabled={saved || modelId === null} onClick={save}>
                {saved ? 'Saved' : 'Save as new clip'}
              </Button>
              <Button variant="ghost" onClick={() => ranMode !== null && run(ranMode)}>
                Regenerate
              </Button>
            </div>
          ) : null}
          {error === null ? null : (
            <div className="ask-actions">
              <span className="ask-error" role="alert">
                {error}
              </span>
              {ranMode === null ? null : (
                <Button variant="ghost" onClick={() => run(ranMode)}>
                  Retry
                </Button>
              )}
            </div>
          )}
        </>
      ) : null}
    </section>
  );
}
