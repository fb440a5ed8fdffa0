import { describe, expect, it, vi } from 'vitest';
import { formatByteSize, idleTransferManager, setTransferAutoAccept, transferDefaultDirectory, transfersInProgress } from '../../src/transfer/contract.ts';
import type { Transfer, TransferState } from '../../src/transfer/contract.ts';

describe('file transfer contract', () => {
  it.each([
    [0, '0 bytes'],
    [1, '1 byte'],
    [999, '999 bytes'],
    [1000, '1 KB'],
    [1530, '1.5 KB'],
    [12_400, '12 KB'],
    [999_499, '999 KB'],
    [999_960, '1 MB'],
    [8_388_608, '8.4 MB'],
    [2_500_000_000, '2.5 GB'],
    [3_000_000_000_000_000, '3000 TB'],
  ])('writes %d bytes as %s', (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });

  it('counts connecting, transferring and waiting transfers as in progress', () => {
    const transfer = (state: TransferState): Transfer => ({ id: state, direction: 'in', state, autoAccepted: false, peerId: 'p', files: [], totalBytes: 0 });
    expect(transfersInProgress(['connecting', 'transferring', 'waiting', 'completed', 'declined', 'failed', 'cancelled'].map((state) => transfer(state as TransferState)))).toBe(3);
  });

  it('adds or removes a peer in the auto-accept list and writes only on a change', async () => {
    let list: readonly string[] = ['a'];
    const settings = { snapshot: () => ({ transferAutoAccept: list }), updateSetting: vi.fn(async (_key: 'transferAutoAccept', value: readonly string[]) => void (list = value)) };
    expect(await setTransferAutoAccept(settings, 'a', true)).toBe(false);
    expect(await setTransferAutoAccept(settings, 'b', true)).toBe(true);
    expect(list).toEqual(['a', 'b']);
    expect(await setTransferAutoAccept(settings, 'a', false)).toBe(true);
    expect(await setTransferAutoAccept(settings, 'a', false)).toBe(false);
    expect(list).toEqual(['b']);
    expect(settings.updateSetting).toHaveBeenCalledTimes(2);
  });

  it('answers null for the default folder outside the shell or when the back end fails, and idles without transfers', async () => {
    expect(await transferDefaultDirectory(undefined)).toBeNull();
    expect(await transferDefaultDirectory(() => Promise.reject(new Error('unknown command')))).toBeNull();
    expect(await transferDefaultDirectory(async () => '/home/ada/Downloads')).toBe('/home/ada/Downloads');
    const seen = vi.fn();
    idleTransferManager.subscribe(seen)();
    expect(seen).toHaveBeenCalledWith([]);
    await expect(idleTransferManager.accept('x')).rejects.toThrow('File transfer is not available yet.');
  });
});
