// The detail's code tools: running a snippet of code after a confirmation, and its output.
import { useState } from 'react';
import { isRunnableLanguage } from '@vondo/core/actions/open';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import type { CardClip } from '../cards/card-text.ts';
import { DetailSection } from './parts.tsx';
import { codeRunText } from './detail-text.ts';
import { useDetailServices } from './services.tsx';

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
