import { Button } from '../ui/Button.tsx';
import { Glyph } from '../ui/Glyph.tsx';

/** The application mark: a rounded square in the brand colour with a paperclip. */
export function AppMark() {
  return (
    <span className="onboarding-mark" aria-hidden="true">
      <Glyph name="paperclip" size={34} />
    </span>
  );
}

export function WelcomeStep({ onNext, onSkip }: { onNext: () => void; onSkip: () => void }) {
  return (
    <>
      <AppMark />
      <h1 className="onboarding-title">Welcome to Vondo</h1>
      <p className="onboarding-text">Vondo saves, types and syncs everything you copy across your devices. Search-first, tap-to-paste, no account required.</p>
      <div className="onboarding-actions">
        <Button variant="primary" data-step-primary onClick={onNext}>
          Get started
        </Button>
        <Button variant="ghost" onClick={onSkip}>
          Skip setup
        </Button>
      </div>
    </>
  );
}
