// The retry of commits that race with other windows and with the back end's own writes: a busy or
// locked database, or a transaction begun inside another, is tried again after a growing pause.

import { silentLogger } from './seams.ts';
import type { StorageLogger } from './seams.ts';

export const BUSY_FIRST_DELAY_MS = 40;
export const BUSY_MAX_DELAY_MS = 640;
export const BUSY_MAX_RETRIES = 8;

const BUSY_TEXT = /database is locked|database table is locked|SQLITE_BUSY|code:\s*5/i;
const NESTED_TRANSACTION_TEXT = /cannot start a transaction within a transaction/i;

/** The text of a failure: the back end rejects with a plain string, other code with an Error. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function isBusyError(error: unknown): boolean {
  return BUSY_TEXT.test(errorText(error));
}

export function isNestedTransactionError(error: unknown): boolean {
  return NESTED_TRANSACTION_TEXT.test(errorText(error));
}

export interface RetryOptions {
  readonly log?: StorageLogger;
  /** Waits that many milliseconds; `setTimeout` by default. */
  readonly sleep?: (ms: number) => Promise<void>;
}

const sleepFor = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Runs `action`; a failure with a busy, locked or nested-transaction text is retried after 40 ms,
 * the pause doubling up to 640 ms, at most 8 times (waits 40, 80, 160, 320, 640, 640, 640, 640).
 * Then, or at once for any other failure, the failure is rethrown unchanged.
 */
export async function retryLocked<T>(label: string, action: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const log = options.log ?? silentLogger;
  const sleep = options.sleep ?? sleepFor;
  let delayMs = BUSY_FIRST_DELAY_MS;
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await action();
    } catch (error) {
      const locked = isBusyError(error);
      const transactionError = isNestedTransactionError(error);
      if ((!locked && !transactionError) || attempt > BUSY_MAX_RETRIES) throw error;
      log('warn', 'storage.sqlite.busy', { label, attempt, delayMs, locked, transactionError });
      await sleep(delayMs);
      delayMs = Math.min(delayMs * 2, BUSY_MAX_DELAY_MS);
    }
  }
}
