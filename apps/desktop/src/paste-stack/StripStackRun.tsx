// The paste stack's run in the strip's footer: while a run is active, the buttons "Repeat", "Skip" and "Pause" or "Resume". It reads the progress when it mounts and follows
// every change after that.
import { useState } from 'react';
import type { PasteStackProgress } from '@vondo/core/platform/paste';
import { bridgeRunControls } from './stack-services.ts';
import { IDLE_PROGRESS, progressOf } from './stack-texts.ts';
import './paste-stack.css';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

type RunControls = typeof bridgeRunControls;

export function StripStackRun({ controls = bridgeRunControls }: { controls?: RunControls }) {
  const [progress, setProgress] = useState<PasteStackProgress>(IDLE_PROGRESS);
  useAsyncEffect((live) => {
    controls.getProgress().then((value) => live() && setProgress(progressOf(value)), () => undefined);
    const stop = controls.onProgress((value) => setProgress(progressOf(value)));
    return () => {
      stop();
    };
  }, [controls]);
  if (!progress.active) return null;
  const paused = progress.paused || progress.targetChanged;
  return (
    <span className="strip-stack-run" role="group" aria-label="Paste stack">
      <button type="button" className="strip-stack" disabled={progress.currentIndex === 0} onClick={() => void controls.repeat()}>
        Repeat
      </button>
      <button type="button" className="strip-stack" disabled={progress.remaining === 0} onClick={() => void controls.skip()}>
        Skip
      </button>
      <button type="button" className="strip-stack" onClick={() => void controls.pause(!paused)}>
        {paused ? 'Resume' : 'Pause'}
      </button>
    </span>
  );
}
