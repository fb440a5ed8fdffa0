// The window's file transfers as a React value, and the manager the window reads them from.
import { useEffect, useState } from 'react';
import { idleTransferManager } from '@vondo/core/transfer/contract';
import type { Transfer, TransferManager } from '@vondo/core/transfer/contract';

/** The manager of this window's transfers; the idle one until the transfer service runs. */
export function windowTransferManager(): TransferManager {
  return idleTransferManager;
}

/** The manager's transfers, followed while mounted. */
export function useTransfers(manager: TransferManager): readonly Transfer[] {
  const [transfers, setTransfers] = useState<readonly Transfer[]>([]);
  useEffect(() => manager.subscribe(setTransfers), [manager]);
  return transfers;
}
