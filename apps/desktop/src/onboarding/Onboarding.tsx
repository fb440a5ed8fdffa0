// The first-run flow: five steps in a frame of their own, a Back button and progress dots. It keeps
// the steps this showing came through, so that Back retraces them; a first run resumed part-way has
// no such history, and then Back goes to the step before in the fixed order.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Glyph } from '../ui/Glyph.tsx';
import { HowItWorksStep } from './HowItWorksStep.tsx';
import { ModelsStep } from './ModelsStep.tsx';
import { OnboardingProgress } from './OnboardingProgress.tsx';
import { PairingStep } from './PairingStep.tsx';
import { PermissionsStep } from './PermissionsStep.tsx';
import { ONBOARDING_STEPS } from './progress.ts';
import type { OnboardingStep } from './progress.ts';
import { windowOnboardingServices } from './services.ts';
import type { OnboardingServices } from './services.ts';
import { WelcomeStep } from './WelcomeStep.tsx';
import './onboarding.css';

export interface OnboardingProps {
  readonly initialStep?: OnboardingStep;
  /** Whether the progress dots show; by default only when the flow starts at the welcome. */
  readonly showProgress?: boolean;
  /** Called with the new step after every move, forwards and back. */
  readonly onStepChange?: (step: OnboardingStep) => void;
  /** Called when the user finishes or skips the flow. */
  readonly onDone: () => void;
  readonly services?: OnboardingServices;
}

/** Where Back leads: the last step came through, else (with the dots showing) the step before; else nowhere. */
export function backTarget(step: OnboardingStep, history: readonly OnboardingStep[], showProgress: boolean): OnboardingStep | null {
  const last = history.at(-1);
  if (last !== undefined) return last;
  if (!showProgress) return null;
  return ONBOARDING_STEPS[ONBOARDING_STEPS.indexOf(step) - 1] ?? null;
}

export function Onboarding({ initialStep = 'welcome', showProgress, onStepChange, onDone, services: given }: OnboardingProps) {
  const services = useMemo(() => given ?? windowOnboardingServices(), [given]);
  const dots = showProgress ?? initialStep === 'welcome';
  const [step, setStep] = useState<OnboardingStep>(initialStep);
  const [history, setHistory] = useState<readonly OnboardingStep[]>([]);
  const back = backTarget(step, history, dots);
  const stepArea = useRef<HTMLDivElement>(null);
  const moved = useRef(false);

  // After a move the new step's main button takes the focus, so the flow goes on from the keyboard.
  useEffect(() => {
    const area = stepArea.current;
    if (area === null || (!moved.current && document.activeElement !== document.body && document.activeElement !== null)) return;
    area.querySelector<HTMLElement>('[data-step-primary]')?.focus({ preventScroll: true });
  }, [step]);

  const moveTo = (next: OnboardingStep) => {
    moved.current = true;
    setHistory((came) => [...came, step]);
    setStep(next);
    onStepChange?.(next);
  };
  const goBack = () => {
    if (back === null) return;
    moved.current = true;
    setHistory((came) => came.slice(0, -1));
    setStep(back);
    onStepChange?.(back);
  };

  let content;
  switch (step) {
    case 'welcome':
      content = <WelcomeStep onNext={() => moveTo('how')} onSkip={onDone} />;
      break;
    case 'how':
      content = <HowItWorksStep services={services} onNext={() => moveTo('permissions')} />;
      break;
    case 'permissions':
      content = <PermissionsStep services={services} onNext={() => moveTo('models')} />;
      break;
    case 'models':
      content = <ModelsStep services={services} onNext={() => moveTo('pairing')} />;
      break;
    case 'pairing':
      content = <PairingStep services={services} onDone={onDone} />;
      break;
  }

  return (
    <section className="onboarding" aria-label="Setup" data-step={step}>
      {back === null ? null : (
        <button type="button" className="onboarding-back" aria-label="Back" onClick={goBack}>
          <Glyph name="chevronLeft" />
          <span>Back</span>
        </button>
      )}
      <div className="onboarding-content onboarding-step" key={step} ref={stepArea}>
        {content}
      </div>
      {dots ? <OnboardingProgress step={step} /> : null}
    </section>
  );
}

export default Onboarding;
