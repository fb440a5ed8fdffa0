// What the main window does with the first-run flow: at start it shows a first run that was not yet
// finished or skipped, at the step stored, and records every move; on request it opens the flow at
// one step and records nothing.
import { useCallback, useState } from 'react';
import { dismissOnboarding, isOnboardingStep, readOnboardingState, setOnboardingStep } from './progress.ts';
import type { OnboardingStep, ProgressArea } from './progress.ts';

/** The flow while shown: the step it opened at, the step it is on, and whether it is a first run. */
export interface OnboardingShown {
  readonly initial: OnboardingStep;
  readonly step: OnboardingStep;
  readonly firstRun: boolean;
}

/** The page's `onboarding=1` starts a first run over; else a stored first run not yet dismissed resumes. */
export function onboardingAtStart(search: string, area?: ProgressArea | null): OnboardingShown | null {
  if (new URLSearchParams(search).get('onboarding') === '1') return { initial: 'welcome', step: 'welcome', firstRun: true };
  const stored = readOnboardingState(area);
  return stored.dismissed ? null : { initial: stored.step, step: stored.step, firstRun: true };
}

export interface OnboardingHost {
  readonly shown: OnboardingShown | null;
  /** Opens the flow at a step on request (an unknown step opens nothing). */
  readonly openAt: (step: string) => void;
  readonly stepChanged: (step: OnboardingStep) => void;
  readonly done: () => void;
}

export function useOnboardingHost(search: string, area?: ProgressArea | null): OnboardingHost {
  const [shown, setShown] = useState<OnboardingShown | null>(() => onboardingAtStart(search, area));
  const firstRun = shown?.firstRun === true;
  const openAt = useCallback((step: string) => {
    if (isOnboardingStep(step)) setShown({ initial: step, step, firstRun: false });
  }, []);
  const stepChanged = useCallback(
    (step: OnboardingStep) => {
      if (firstRun) setOnboardingStep(step, area);
      setShown((current) => (current === null ? null : { ...current, step }));
    },
    [firstRun, area],
  );
  const done = useCallback(() => {
    if (firstRun) dismissOnboarding(area);
    setShown(null);
  }, [firstRun, area]);
  return { shown, openAt, stepChanged, done };
}
