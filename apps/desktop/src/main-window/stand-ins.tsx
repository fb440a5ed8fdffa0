// The panels whose own work lands later, with the properties the window hands them: the file transfers
// and the first-run flow. Each keeps the shape its real panel takes, so the window does
// not change when the real one replaces it.
import { Button } from '../ui/Button.tsx';

export interface TransfersProps {
  readonly onOpenSettings: (tab: 'File transfers' | 'Sync' | 'Devices') => void;
}

export function Transfers({ onOpenSettings }: TransfersProps) {
  return (
    <section className="main-stand-in" aria-label="Send files">
      <h2>Send files</h2>
      <p className="window-note">Files you send to your other devices, and files they send to you, show here.</p>
      <Button onClick={() => onOpenSettings('File transfers')}>File transfer settings</Button>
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
