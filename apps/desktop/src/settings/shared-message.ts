// The settings screen's shared error line: the Backup page shows it, and its operations, the Google
// Drive check and the destructive actions of History & storage set it.
import { useScreenState } from './screen-state.tsx';

export function useSharedError(): [string | null, (next: string | null) => void] {
  return useScreenState<string | null>('shared.error', null);
}

/** The message of a failure: an Error's message, or the failure itself when it is a non-empty text. */
export function failureMessage(error: unknown): string | null {
  if (error instanceof Error) return error.message.trim() === '' ? null : error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return null;
}

/** Whether the failure is the user's own cancel (an abort), which shows nothing. */
export function isAbort(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}
