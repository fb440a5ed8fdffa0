// The download of the local AI support models, so that search understands meaning. A build whose release
// list pins no digests says so and starts nothing; a failed download says why and what to do.
import { useRef, useState } from 'react';
import { MODELS_UNPINNED, SUPPORT_MODEL_FILES, friendlyModelError } from '@vondo/core/ai/support-models';
import { logWarn } from '@vondo/core/log/log';
import { Button } from '../ui/Button.tsx';
import { useMounted } from './useMounted.ts';
import type { OnboardingServices } from './services.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

const hostOf = (prefix: string): string | null => {
  const url = SUPPORT_MODEL_FILES.find((file) => file.path.startsWith(prefix) && file.url !== undefined)?.url;
  try {
    return url === undefined ? null : new URL(url).hostname;
  } catch {
    return null;
  }
};

/** The public hosts the models come from: the embedding model's, then the text recognition's. */
export const MODEL_HOSTS: readonly string[] = [...new Set([hostOf('embeddings/'), hostOf('ocr/')].filter((host): host is string => host !== null))];

type Phase = 'idle' | 'downloading' | 'ready' | 'failed' | 'unpinned';

const READY_LABEL = 'Private search is ready';

function HostsNote() {
  return (
    <p className="onboarding-note">
      Downloading fetches model files from{' '}
      {MODEL_HOSTS.map((host, index) => (
        <span key={host}>
          {index > 0 ? ' and ' : null}
          <strong>{host}</strong>
        </span>
      ))}
      . Each file is checked against a pinned sha256 before use.
    </p>
  );
}

export function ModelsStep({ services, onNext }: { services: OnboardingServices; onNext: () => void }) {
  const mounted = useMounted();
  const [phase, setPhase] = useState<Phase>('idle');
  const [progress, setProgress] = useState(0);
  const [label, setLabel] = useState('');
  const [error, setError] = useState('');
  const [builtIn, setBuiltIn] = useState(false);
  const running = useRef(false);

  useAsyncEffect((live) => {
    services.modelStatus().then(
      (status) => {
        if (!live() || running.current) return;
        if (status.requiredFiles === 0) setBuiltIn(true);
        else if (status.installed) {
          setPhase('ready');
          setProgress(1);
          setLabel(READY_LABEL);
        } else if (!status.downloadable) setPhase('unpinned');
      },
      () => undefined,
    );
  }, [services]);

  const download = () => {
    if (running.current) return;
    running.current = true;
    setError('');
    setPhase('downloading');
    services
      .ensureModels((report) => {
        if (!mounted.current) return;
        setProgress(report.progress);
        setLabel(report.label);
      })
      .then(
        () => {
          if (!mounted.current) return;
          setPhase('ready');
          setProgress(1);
          setLabel(READY_LABEL);
        },
        (failure: unknown) => {
          logWarn('onboarding.models.failed', {}, failure);
          if (!mounted.current) return;
          setPhase('failed');
          setError(friendlyModelError(failure, 'Could not prepare AI models.'));
          setLabel('Model setup paused');
        },
      )
      .finally(() => {
        running.current = false;
      });
  };

  if (builtIn) {
    return (
      <>
        <h1 className="onboarding-title">{READY_LABEL}</h1>
        <div className="onboarding-actions">
          <Button variant="primary" data-step-primary onClick={onNext}>
            Continue
          </Button>
        </div>
      </>
    );
  }

  const percent = Math.round(Math.max(0, Math.min(1, progress)) * 100);
  // Unpinned, the same button (which holds the focus since the step opened) moves on.
  const unpinned = phase === 'unpinned';
  const primary = phase === 'ready' || unpinned ? 'Continue' : phase === 'downloading' ? 'Downloading…' : phase === 'failed' ? 'Retry download' : 'Download models';
  return (
    <>
      <h1 className="onboarding-title">Prepare private search</h1>
      <p className="onboarding-text">
        Vondo can download local AI models so search understands meaning, not just keywords. Nothing is uploaded. The models run on this device, and so do the
        embeddings they produce.
      </p>
      {unpinned ? (
        <p className="onboarding-note">{MODELS_UNPINNED}</p>
      ) : phase === 'idle' ? (
        <HostsNote />
      ) : (
        <div className="onboarding-download">
          <div className="onboarding-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} aria-label="Model download">
            <span style={{ width: `${percent}%` }} />
          </div>
          <p className="onboarding-note" aria-live="polite">
            {label}
          </p>
        </div>
      )}
      {error === '' ? null : (
        <p className="onboarding-error" role="alert">
          {error}
        </p>
      )}
      <div className="onboarding-actions">
        <Button variant="primary" data-step-primary disabled={phase === 'downloading'} onClick={phase === 'ready' || unpinned ? onNext : download}>
          {primary}
        </Button>
        {unpinned ? null : (
          <Button variant="ghost" onClick={onNext}>
            Skip for now
          </Button>
        )}
      </div>
      <p className="onboarding-footnote">{unpinned ? 'Regular clipboard search works without them.' : 'You can do this later from Settings. Regular clipboard search works without it.'}</p>
    </>
  );
}
