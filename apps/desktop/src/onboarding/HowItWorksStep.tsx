// How the summon shortcut works: its keys, what the strip does on this session, the GNOME keybinding
// where GNOME owns the shortcuts, and where Vondo lives once its window closes.
import { useState } from 'react';
import type { CSSProperties } from 'react';
import { useSettings } from '../library/useLibrary.ts';
import { formatAccelerator } from '../shell/labels.ts';
import { useShell } from '../shell/ShellContext.tsx';
import { Button } from '../ui/Button.tsx';
import { useMounted } from './useMounted.ts';
import type { OnboardingServices } from './services.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

interface Session {
  readonly copyOnly: boolean;
  readonly noTray: boolean;
}

interface GnomeState {
  readonly offered: boolean;
  readonly installed: boolean;
}

const available = (report: Record<string, unknown>, row: string): boolean =>
  (report[row] as { available?: unknown } | undefined)?.available === true;

/** What the capability report says of paste and the tray. */
export function sessionOf(report: Record<string, unknown>): Session {
  return {
    copyOnly: report.sessionType === 'wayland' && !available(report, 'syntheticPaste'),
    noTray: !available(report, 'tray'),
  };
}

function ShortcutCaps({ accelerator }: { accelerator: string }) {
  const { platform } = useShell();
  const pieces = accelerator === '' ? [] : accelerator.split('+').map((piece) => formatAccelerator(piece.trim(), platform));
  return (
    <div className="onboarding-caps" role="img" aria-label={pieces.join('+')}>
      {pieces.map((piece, index) => (
        <kbd key={`${index}-${piece}`} className="onboarding-cap" data-long={piece.length > 1} style={{ '--cap-delay': `${index * 70}ms` } as CSSProperties}>
          {piece}
        </kbd>
      ))}
    </div>
  );
}

export function HowItWorksStep({ services, onNext }: { services: OnboardingServices; onNext: () => void }) {
  const { platform } = useShell();
  const { hotkey } = useSettings();
  const mounted = useMounted();
  const [session, setSession] = useState<Session>({ copyOnly: false, noTray: false });
  const [gnome, setGnome] = useState<GnomeState | null>(null);
  const [gnomeError, setGnomeError] = useState('');

  useAsyncEffect((live) => {
    if (platform !== 'linux') return undefined;
    services.capabilities().then((report) => live() && setSession(sessionOf(report)), () => undefined);
    services.gnomeStripShortcut().then((status) => live() && setGnome({ offered: status.offered, installed: status.installed !== null }), () => undefined);
  }, [platform, services]);

  const addToGnome = () => {
    setGnomeError('');
    services.installGnomeStripShortcut(hotkey).then(
      (answer) => {
        if (mounted.current) setGnome((known) => ({ offered: known?.offered ?? true, installed: Boolean(answer) }));
      },
      (error: unknown) => {
        if (mounted.current) setGnomeError(`GNOME didn't take the shortcut: ${String(error)}`);
      },
    );
  };

  const place = platform === 'macos' ? 'menu bar' : 'system tray';
  return (
    <>
      <p className="onboarding-eyebrow">How Vondo works</p>
      <ShortcutCaps accelerator={hotkey} />
      <h1 className="onboarding-title">Press this anywhere</h1>
      <p className="onboarding-text">
        {session.copyOnly
          ? "The paste strip opens over whatever app you are in. Pick a clip and it's copied, ready to paste with Ctrl+V."
          : 'The paste strip opens over whatever app you are in. Pick a clip, and it pastes straight into what you were typing.'}
      </p>
      {gnome?.offered === true ? (
        gnome.installed ? (
          <p className="onboarding-note">Added to GNOME's keyboard shortcuts.</p>
        ) : (
          <div className="onboarding-gnome">
            <p className="onboarding-note">GNOME on Wayland lets only GNOME own global shortcuts, so this one needs adding there.</p>
            <Button variant="secondary" onClick={addToGnome}>
              Add to GNOME
            </Button>
          </div>
        )
      ) : null}
      {gnomeError === '' ? null : (
        <p className="onboarding-error" role="alert">
          {gnomeError}
        </p>
      )}
      <p className="onboarding-pill">{session.noTray ? 'Closing this window won’t quit it. Reopen it from your apps.' : `Lives in the ${place}. Closing this window won’t quit it.`}</p>
      <div className="onboarding-actions">
        <Button variant="primary" data-step-primary onClick={onNext}>
          Continue
        </Button>
      </div>
    </>
  );
}
