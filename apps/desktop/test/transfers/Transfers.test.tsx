// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { Transfer, TransferManager } from '@vondo/core/transfer/contract';
import { Transfers } from '../../src/transfers/Transfers.tsx';

afterEach(cleanup);

const offer: Transfer = {
  id: 'offer',
  direction: 'in',
  state: 'waiting',
  autoAccepted: false,
  peerId: 'laptop',
  files: [
    { name: 'report.pdf', size: 1_500_000, type: 'application/pdf' },
    { name: 'photo.jpg', size: 20_000, type: 'image/jpeg' },
  ],
  totalBytes: 1_520_000,
};

function manager(transfers: readonly Transfer[], decline: TransferManager['decline'] = async () => undefined): TransferManager {
  return { subscribe: (listener) => (listener(transfers), () => undefined), accept: vi.fn(async () => undefined), decline };
}

describe('transfers page', () => {
  it('offers pairing without transfers and opens the settings each link names', () => {
    const calls: string[] = [];
    render(<Transfers manager={manager([])} onOpenSettings={() => calls.push('File transfers')} onOpenSyncSettings={() => calls.push('Sync')} onPairDevice={() => calls.push('Devices')} />);
    for (const name of ['Pair a device', 'File transfer settings', 'Sync settings']) fireEvent.click(screen.getByRole('button', { name }));
    expect(calls).toEqual(['Devices', 'File transfers', 'Sync']);
  });

  it('answers an incoming offer and shows why an answer failed', async () => {
    const given = manager([offer], () => Promise.reject(new Error('The device went away.')));
    render(<Transfers manager={given} onOpenSettings={() => undefined} onOpenSyncSettings={() => undefined} onPairDevice={() => undefined} />);
    expect(screen.getByText('report.pdf and 1 more')).toBeTruthy();
    expect(screen.getByText('1.5 MB · Waiting for an answer')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    expect(given.accept).toHaveBeenCalledWith('offer');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Decline' })));
    expect(screen.getByText('The device went away.')).toBeTruthy();
  });
});
