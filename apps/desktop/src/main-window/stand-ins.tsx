// The panel whose own work lands later, with the properties the window hands it: the first-run flow.
// It keeps the shape its real panel takes, so the window does not change when the real one replaces it.
import { Button } from '../ui/Button.tsx';

export interface OnboardingProps {
  readonly step: string;
  readonly showProgress: boolean;
  readonly onStep: (step: string) => void;
  readonly onFinish: () => void;
}

export function Onboarding({ step, onFinish }: OnboardingProps) {
  return (
    <section className="main-stand-in" aria-label="Welcome" data-step={step}>
      <h2>{step === 'pairing' ? 'Pair a device' : 'Welcome to Vondo'}</h2>
      <Button variant="primary" onClick={onFinish}>
        Continue
      </Button>
    </section>
  );
}
