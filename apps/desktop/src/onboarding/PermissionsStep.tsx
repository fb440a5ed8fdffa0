// Start at login, and on macOS the one permission Vondo needs; Linux and Windows have nothing to grant.
import { useEffect, useState } from 'react';
import { useShell } from '../shell/ShellContext.tsx';
import { Button } from '../ui/Button.tsx';
import { Toggle } from '../ui/Rows.tsx';
import { useMounted } from './useMounted.ts';
import type { OnboardingServices } from './services.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

const ACCESSIBILITY_POLL_MS = 1_000;

function AccessibilityCard({ services }: { services: OnboardingServices }) {
  const mounted = useMounted();
  const [granted, setGranted] = useState(false);
  useEffect(() => {
    if (granted) return undefined;
    const ask = () => void services.accessibilityGranted().then((answer) => mounted.current && setGranted(answer), () => undefined);
    ask();
    const timer = setInterval(ask, ACCESSIBILITY_POLL_MS);
    return () => clearInterval(timer);
  }, [granted, services, mounted]);
  return (
    <div className="onboarding-card">
      <div className="onboarding-card-text">
        <strong>Accessibility</strong>
        <span>{granted ? 'Allowed. Vondo can paste into the app you were using.' : 'Lets Vondo paste into the app you were using.'}</span>
      </div>
      {granted ? null : (
        <Button variant="secondary" onClick={() => void services.requestAccessibility().catch(() => undefined)}>
          Allow
        </Button>
      )}
      {granted ? null : <p className="onboarding-note">You can allow this later in Settings.</p>}
    </div>
  );
}

export function PermissionsStep({ services, onNext }: { services: OnboardingServices; onNext: () => void }) {
  const { platform } = useShell();
  const mounted = useMounted();
  const [atLogin, setAtLogin] = useState(false);
  useAsyncEffect((live) => {
    services.autostartEnabled().then((enabled) => live() && setAtLogin(enabled), () => undefined);
  }, [services]);

  const flip = (next: boolean) => {
    const before = atLogin;
    setAtLogin(next);
    services.setAutostart(next).then(
      (inForce) => mounted.current && setAtLogin(inForce),
      () => mounted.current && setAtLogin(before),
    );
  };

  const mac = platform === 'macos';
  return (
    <>
      <h1 className="onboarding-title">{mac ? 'One thing to allow' : 'Ready when you are'}</h1>
      {mac ? <AccessibilityCard services={services} /> : <p className="onboarding-text">Nothing to grant on this platform. Vondo is ready to use.</p>}
      <div className="onboarding-card">
        <div className="onboarding-card-text">
          <strong>Start Vondo at login</strong>
          <span>It only saves what you copy while running.</span>
        </div>
        <Toggle on={atLogin} label="Start Vondo at login" description="It only saves what you copy while running." onChange={flip} />
      </div>
      <div className="onboarding-actions">
        <Button variant="primary" data-step-primary onClick={onNext}>
          Continue
        </Button>
      </div>
    </>
  );
}
