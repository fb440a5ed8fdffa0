// The transfers page: the files sent to and received from this user's other devices, with the answer
// to an incoming offer, and the ways to the settings that govern transfers.
import { useState } from 'react';
import { formatByteSize } from '@vondo/core/transfer/contract';
import type { Transfer, TransferManager } from '@vondo/core/transfer/contract';
import { Button } from '../ui/Button.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { useTransfers, windowTransferManager } from './useTransfers.ts';
import './transfers.css';

export interface TransfersProps {
  /** Opens the settings on "File transfers". */
  readonly onOpenSettings: () => void;
  /** Opens the settings on "Sync". */
  readonly onOpenSyncSettings: () => void;
  /** Opens the settings on "Devices". */
  readonly onPairDevice: () => void;
  readonly manager?: TransferManager;
}

const STATE_WORDS: Readonly<Record<Transfer['state'], string>> = {
  connecting: 'Connecting…',
  transferring: 'Transferring…',
  waiting: 'Waiting for an answer',
  completed: 'Done',
  declined: 'Declined',
  cancelled: 'Cancelled',
  failed: 'Failed',
};

function filesLabel(transfer: Transfer): string {
  const [first] = transfer.files;
  if (first === undefined) return 'No files';
  return transfer.files.length === 1 ? first.name : `${first.name} and ${transfer.files.length - 1} more`;
}

function TransferRow({ transfer, manager }: { transfer: Transfer; manager: TransferManager }) {
  const [problem, setProblem] = useState<string | null>(null);
  const answer = (action: (id: string) => Promise<void>) => () =>
    void action(transfer.id).then(
      () => setProblem(null),
      (error: unknown) => setProblem(error instanceof Error ? error.message : String(error)),
    );
  const offered = transfer.direction === 'in' && transfer.state === 'waiting' && !transfer.autoAccepted;
  return (
    <li className="transfer-row">
      <Glyph name={transfer.direction === 'in' ? 'download' : 'send'} size={16} />
      <div className="transfer-text">
        <span className="transfer-files">{filesLabel(transfer)}</span>
        <span className="transfer-meta">
          {formatByteSize(transfer.totalBytes)} · {STATE_WORDS[transfer.state]}
        </span>
        {problem === null ? null : <span className="transfer-problem">{problem}</span>}
      </div>
      {offered ? (
        <div className="transfer-actions">
          <Button onClick={answer((id) => manager.decline(id))}>Decline</Button>
          <Button variant="primary" onClick={answer((id) => manager.accept(id))}>
            Accept
          </Button>
        </div>
      ) : null}
    </li>
  );
}

export function Transfers({ onOpenSettings, onOpenSyncSettings, onPairDevice, manager = windowTransferManager() }: TransfersProps) {
  const transfers = useTransfers(manager);
  return (
    <section className="transfers-page" aria-label="Send files">
      <header className="transfers-head">
        <h2>Send files</h2>
        <p className="window-note">Files you send to your other devices, and files they send to you, show here.</p>
      </header>
      {transfers.length === 0 ? (
        <div className="transfers-empty">
          <Glyph name="send" size={28} />
          <p>No transfers yet. Pair a device to send it files over your local network.</p>
          <Button onClick={onPairDevice}>Pair a device</Button>
        </div>
      ) : (
        <ul className="transfers-list" aria-label="Transfers">
          {transfers.map((transfer) => (
            <TransferRow key={transfer.id} transfer={transfer} manager={manager} />
          ))}
        </ul>
      )}
      <footer className="transfers-foot">
        <Button variant="ghost" onClick={onOpenSettings}>
          File transfer settings
        </Button>
        <Button variant="ghost" onClick={onOpenSyncSettings}>
          Sync settings
        </Button>
      </footer>
    </section>
  );
}

export default Transfers;
