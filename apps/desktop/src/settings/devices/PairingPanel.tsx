// The pairing panel of the Devices tab: makes a pairing code for another device to type or open, or
// joins the pairing another device made. It follows the pairing state the library reports; leaving it
// while a code is out cancels that pairing.
import { useEffect, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { logWarn } from '@vondo/core/log/log';
import { Button } from '../../ui/Button.tsx';
import { Glyph } from '../../ui/Glyph.tsx';
import { CardGroup } from '../../ui/Rows.tsx';
import { devicesRepo } from './devices-repo.ts';
import { isPairingGroupChangeError, pairingErrorText, pairingOffer, pairingReport, spacedPin } from './pairing-text.ts';
import type { PairingOffer } from './pairing-text.ts';

type Stage = 'idle' | 'starting' | 'offered' | 'connecting' | 'paired';

const JOIN_LIMIT = 4096;

export function PairingPanel({ onBack }: { onBack: () => void }) {
  const repo = devicesRepo();
  const [stage, setStage] = useState<Stage>('idle');
  const [offer, setOffer] = useState<PairingOffer | null>(null);
  const [status, setStatus] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [joinText, setJoinText] = useState('');
  const [groupChange, setGroupChange] = useState(false);
  const [copied, setCopied] = useState(false);
  // A pairing of ours is out (a code shown or a connection running): leaving cancels it.
  const live = useRef(false);

  useEffect(() => {
    const stop = repo.pairing.subscribe((state) => {
      const report = pairingReport(state);
      if (report === null) return;
      if (report.message !== '') setStatus(report.message);
      if (report.phase === 'connecting') setStage('connecting');
      else if (report.phase === 'paired') {
        live.current = false;
        setStage('paired');
      } else if (report.phase === 'failed') {
        live.current = false;
        setStage('idle');
        setOffer(null);
        setError(report.message === '' ? pairingErrorText(undefined) : report.message);
      }
    });
    return () => {
      stop();
      if (live.current) repo.pairing.cancel();
    };
  }, [repo]);

  const create = async () => {
    setError(null);
    setGroupChange(false);
    setStage('starting');
    setStatus('Setting up a secure pairing code…');
    live.current = true;
    try {
      const made = pairingOffer(await repo.pairing.start());
      if (made === null) throw new Error(pairingErrorText(undefined));
      setOffer(made);
      setStage((current) => (current === 'starting' ? 'offered' : current));
      setStatus('Waiting for the other device…');
    } catch (failure) {
      live.current = false;
      logWarn('pairing.start.failed', {}, failure);
      setStage('idle');
      setStatus('');
      setError(pairingErrorText(failure));
    }
  };

  const join = (leaveCurrentGroup: boolean) => {
    const typed = joinText.trim();
    if (typed === '' || stage === 'connecting') return;
    setError(null);
    setGroupChange(false);
    setStage('connecting');
    setStatus('Connecting…');
    live.current = true;
    repo.pairing.join(typed, { leaveCurrentGroup }).then(
      () => {
        live.current = false;
        setStage('paired');
      },
      (failure: unknown) => {
        live.current = false;
        logWarn('pairing.join.failed', {}, failure);
        setStage('idle');
        setStatus('');
        setGroupChange(isPairingGroupChangeError(failure));
        setError(pairingErrorText(failure));
      },
    );
  };

  const submitJoin = (event: FormEvent) => {
    event.preventDefault();
    join(false);
  };

  const copyLink = () => {
    if (offer === null || offer.link === '') return;
    desktopBridge.clipboard.copyText(offer.link).then(
      () => setCopied(true),
      (failure: unknown) => setError(pairingErrorText(failure, 'Could not copy the pairing link.')),
    );
  };

  const showsCode = offer !== null && (stage === 'offered' || stage === 'connecting');
  return (
    <section className="pairing-panel" aria-label="Pair a device">
      <div className="pairing-panel-head">
        <Button variant="ghost" onClick={onBack}>
          <Glyph name="chevronLeft" size={14} /> Back
        </Button>
        <h2>Pair a device</h2>
      </div>
      <p className="settings-note">Make a code here and type it on your phone or other computer, or join a code made there.</p>

      {stage === 'paired' ? (
        <CardGroup>
          <p className="pairing-paired" role="status">
            <Glyph name="checkCircle" size={18} color="var(--synced)" /> Paired
          </p>
        </CardGroup>
      ) : null}

      {showsCode || stage === 'starting' ? (
        <CardGroup>
          <div className="pairing-codes">
            <div className="pairing-code-box">
              <span>Code</span>
              <strong data-testid="pairing-code">{offer?.code ?? '------'}</strong>
            </div>
            <div className="pairing-code-box">
              <span>PIN</span>
              <strong data-testid="pairing-pin">{offer === null ? '••••••' : spacedPin(offer.pin)}</strong>
            </div>
          </div>
          <div className="pairing-code-actions">
            <Button disabled={offer === null || offer.link === ''} onClick={copyLink}>
              {copied ? 'Link copied' : 'Copy pairing link'}
            </Button>
          </div>
          {offer?.lanOnly === true && stage !== 'connecting' ? (
            <p className="settings-note">Vondo couldn’t reach the pairing relay, so this code only works on devices sharing this network.</p>
          ) : null}
        </CardGroup>
      ) : null}

      {status !== '' && stage !== 'idle' && stage !== 'paired' ? (
        <p className="settings-note" role="status" aria-live="polite">
          {stage === 'connecting' ? 'Pairing… ' : ''}
          {status}
        </p>
      ) : null}

      {stage === 'idle' ? (
        <>
          <div>
            <Button variant="primary" onClick={() => void create()}>
              Create pairing code
            </Button>
          </div>
          <form className="pairing-join" onSubmit={submitJoin}>
            <input
              className="vondo-field"
              aria-label="Pairing code or link"
              placeholder="CODE-PIN or link"
              maxLength={JOIN_LIMIT}
              value={joinText}
              onChange={(event) => setJoinText(event.target.value)}
            />
            <Button type="submit" disabled={joinText.trim() === ''}>
              Join
            </Button>
          </form>
        </>
      ) : null}

      {error === null ? null : (
        <div className="settings-failure" role="alert">
          <span>{error}</span>
          {groupChange ? <Button onClick={() => join(true)}>Leave that group and join</Button> : null}
        </div>
      )}
    </section>
  );
}
