// One pairing from the setup's pairing step: making a code and PIN, joining with one made elsewhere,
// and the back end's reports of how it goes. Leaving the step cancels a pairing not yet finished.
import { useEffect, useState } from 'react';
import type { RefObject } from 'react';
import { isGroupChange, pairingErrorText } from './pairing-text.ts';
import type { OnboardingServices, PairingOffer } from './services.ts';

export interface PairingSession {
  readonly starting: boolean;
  readonly offer: PairingOffer | null;
  readonly codeShown: boolean;
  readonly connecting: boolean;
  readonly paired: boolean;
  readonly status: string;
  readonly error: string;
  readonly setError: (error: string) => void;
  readonly createCode: () => void;
  /** Joins with a code or link; a join that would leave this device's group asks through `onGroupChange`. */
  readonly join: (text: string, leaveCurrentGroup: boolean, answers: { onJoined: () => void; onGroupChange: (message: string) => void }) => void;
}

export function usePairingSession(services: OnboardingServices, mounted: RefObject<boolean>): PairingSession {
  const [starting, setStarting] = useState(false);
  const [offer, setOffer] = useState<PairingOffer | null>(null);
  const [codeShown, setCodeShown] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [paired, setPaired] = useState(false);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');

  useEffect(() => {
    const stop = services.onPairing((report) => {
      setStatus(report.message);
      if (report.phase === 'connecting') setConnecting(true);
      else if (report.phase === 'paired') {
        setConnecting(false);
        setPaired(true);
      } else if (report.phase === 'failed') {
        setConnecting(false);
        setError(report.message);
        setCodeShown(false);
        setOffer(null);
      }
    });
    return () => {
      stop();
      services.cancelPairing();
    };
  }, [services]);

  const createCode = () => {
    setError('');
    setStarting(true);
    setCodeShown(true);
    setOffer(null);
    setStatus('Setting up a secure pairing code…');
    services.startPairing().then(
      (made) => {
        if (!mounted.current) return;
        setStarting(false);
        setOffer(made);
        setStatus('On your other device, enter this code and PIN, or open the pairing link there.');
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setStarting(false);
        setCodeShown(false);
        setStatus('');
        setError(pairingErrorText(failure, 'Could not start pairing.'));
      },
    );
  };

  const join: PairingSession['join'] = (text, leaveCurrentGroup, answers) => {
    if (text.trim() === '') return;
    setError('');
    setConnecting(true);
    setStatus('Connecting…');
    services.joinPairing(text, { leaveCurrentGroup }).then(
      () => mounted.current && answers.onJoined(),
      (failure: unknown) => {
        if (!mounted.current) return;
        setConnecting(false);
        setStatus('');
        if (isGroupChange(failure)) answers.onGroupChange(failure.message);
        else setError(pairingErrorText(failure, 'Could not pair with that code.'));
      },
    );
  };

  return { starting, offer, codeShown, connecting, paired, status, error, setError, createCode, join };
}
