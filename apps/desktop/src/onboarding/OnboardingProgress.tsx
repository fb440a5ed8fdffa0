import { ONBOARDING_STEPS } from './progress.ts';
import type { OnboardingStep } from './progress.ts';

/** One dot per step, the current one wider and in the brand colour. */
export function OnboardingProgress({ step }: { step: OnboardingStep }) {
  const at = ONBOARDING_STEPS.indexOf(step);
  return (
    <div className="onboarding-progress" role="img" aria-label={`Step ${at + 1} of ${ONBOARDING_STEPS.length}`}>
      {ONBOARDING_STEPS.map((name) => (
        <span key={name} className="onboarding-dot" data-current={name === step} />
      ))}
    </div>
  );
}
