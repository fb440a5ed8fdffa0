// Pairing with another device: make a code and PIN (with a link) for the other device, or join with
// one made there. Leaving the step cancels a pairing that has not finished.
import { useEffect, useRef, useState } from 'react';
import { Button } from '../ui/Button.tsx';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { spacedPin } from './pairing-text.ts';
import type { OnboardingServices } from './services.ts';
import { useMounted } from './useMounted.ts';
import { usePairingSession } from './usePairingSession.ts';

const COPIED_MS = 1_400;
const JOIN_LIMIT = 4_096;

function PairingCodeBox({ label, value, accent = false }: { label: string; value: string; accent?: boolean }) {
  return (
    <div className="pairing-code-box" data-accent={accent}>
      <span className="pairing-code-label">{label}</span>
      <span className="pairing-code-value">{value}</span>
    </div>
  );
}

export function PairingStep({ services, onDone }: { services: OnboardingServices; onDone: () => void }) {
  const mounted = useMounted();
  const session = usePairingSession(services, mounted);
  const { starting, offer, codeShown, connecting, paired, status, error, setError, createCode } = session;
  const [copied, setCopied] = useState(false);
  const [joinOpen, setJoinOpen] = useState(false);
  const [joinText, setJoinText] = useState('');
  const [groupChange, setGroupChange] = useState<{ text: string; message: string } | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copyLink = () => {
    if (offer === null || offer.link === '') return;
    services.copyText(offer.link).then(
      () => {
        if (!mounted.current) return;
        setError('');
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => mounted.current && setError('Could not copy the pairing link. Enter the code and PIN on the other device instead.'),
    );
  };

  const join = (text: string, leaveCurrentGroup: boolean) =>
    session.join(text, leaveCurrentGroup, {
      onJoined: () => setJoinText(''),
      onGroupChange: (message) => setGroupChange({ text, message }),
    });

  let buttons;
  if (paired) {
    buttons = (
      <Button variant="primary" data-step-primary onClick={onDone}>
        Continue
      </Button>
    );
  } else if (codeShown || connecting) {
    buttons = (
      <Button variant="primary" data-step-primary onClick={onDone}>
        Done
      </Button>
    );
  } else {
    buttons = (
      <>
        <Button variant="primary" data-step-primary disabled={starting} onClick={createCode}>
          {starting ? 'Setting up…' : 'Create pairing code'}
        </Button>
        {joinOpen ? (
          <form
            className="pairing-join"
            onSubmit={(event) => {
              event.preventDefault();
              join(joinText, false);
            }}
          >
            <input
              className="vondo-field pairing-join-field"
              aria-label="Pairing code or link"
              placeholder="CODE-PIN or link"
              maxLength={JOIN_LIMIT}
              data-large={joinText.length <= 16}
              value={joinText}
              autoFocus
              onChange={(event) => setJoinText(event.target.value)}
            />
            <Button type="submit" variant="secondary">
              Join
            </Button>
          </form>
        ) : (
          <Button variant="ghost" onClick={() => setJoinOpen(true)}>
            Already have a code? Join from here
          </Button>
        )}
        <Button variant="ghost" onClick={onDone}>
          Skip for now
        </Button>
      </>
    );
  }

  return (
    <>
      <h1 className="onboarding-title">Link another device</h1>
      <p className="onboarding-text">Sync everything you copy to your phone or another computer, end-to-end encrypted.</p>
      {codeShown ? (
        <div className="pairing-code-area">
          <div className="pairing-code-boxes">
            <PairingCodeBox label="Code" value={offer?.code ?? '------'} />
            <PairingCodeBox label="PIN" value={offer === null ? '••••••' : spacedPin(offer.pin)} accent />
          </div>
          <Button variant="secondary" data-dimmed={offer === null || offer.link === ''} onClick={copyLink}>
            <Glyph name={copied ? 'check' : 'link'} />
            {copied ? 'Link copied' : 'Copy pairing link'}
          </Button>
        </div>
      ) : null}
      {offer?.lanOnly === true && !paired ? (
        <p className="onboarding-warning" role="note">
          Vondo couldn’t reach the pairing relay, so this code only works on devices sharing this network.
        </p>
      ) : null}
      {connecting ? (
        <div className="pairing-state" role="status" aria-live="polite">
          <span className="pairing-pulse" aria-hidden="true" />
          <strong>Pairing…</strong>
          <span>{status === '' ? 'Connecting…' : status}</span>
        </div>
      ) : null}
      {paired ? (
        <div className="pairing-state" data-paired="true">
          <Glyph name="checkCircle" size={20} />
          <strong>Paired</strong>
        </div>
      ) : null}
      {error !== '' ? (
        <p className="onboarding-error" role="alert">
          {error}
        </p>
      ) : !connecting && status !== '' ? (
        <p className="onboarding-note">{status}</p>
      ) : null}
      <div className="onboarding-actions">{buttons}</div>
      {groupChange === null ? null : (
        <ConfirmDialog
          title="Leave this device's sync group?"
          body={groupChange.message}
          confirmLabel="Join anyway"
          onCancel={() => setGroupChange(null)}
          onConfirm={() => {
            const { text } = groupChange;
            setGroupChange(null);
            join(text, true);
          }}
        />
      )}
    </>
  );
}
