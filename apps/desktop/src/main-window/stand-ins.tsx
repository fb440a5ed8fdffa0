// The panels whose own work lands later, with the properties the window hands them: the settings and
// the first-run flow. Each keeps the shape its real panel takes, so the window does
// not change when the real one replaces it.
import { Button } from '../ui/Button.tsx';

export interface SettingsProps {
  readonly tab: string;
  /** Raised each time the settings should check for updates. */
  readonly updateCheck: number;
  readonly onOpenOnboarding: (step: string) => void;
  readonly onClose: () => void;
}

export function Settings({ tab, updateCheck, onClose }: SettingsProps) {
  return (
    <section className="main-stand-in" aria-label="Settings" data-tab={tab} data-update-check={updateCheck}>
      <h2>{tab}</h2>
      <p className="window-note">Settings open here.</p>
      <Button onClick={onClose}>Done</Button>
    </section>
  );
}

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
