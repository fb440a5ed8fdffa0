// Error categories: a word for the log and a sentence the user can read when an operation fails for
// a reason they cannot act on in detail.

export type ErrorCategory =
  | 'storage'
  | 'permission'
  | 'encryption'
  | 'network'
  | 'sync'
  | 'configuration'
  | 'unknown';

// Tested in this order; the first that matches wins.
const PATTERNS: ReadonlyArray<readonly [ErrorCategory, RegExp]> = [
  ['storage', /sqlite|database|disk|corrupt|quota/i],
  ['permission', /permission|denied|revoked|not allowed/i],
  ['encryption', /decrypt|encrypt|keychain|keystore|missing key/i],
  ['network', /network|socket|relay|offline|fetch|timeout/i],
  ['sync', /sync|cursor|delta|clock/i],
  ['configuration', /config|environment|url/i],
];

const SENTENCES: Readonly<Record<ErrorCategory, string>> = {
  storage: 'Vondo could not read or save local data. Open Diagnostics before retrying.',
  permission: 'A required system permission is unavailable. Review it in Settings.',
  encryption: 'Vondo could not unlock encrypted data on this device. Re-pairing may be required.',
  network: 'Vondo is offline or the relay is unreachable. Changes remain saved locally.',
  sync: 'Some changes have not synchronized yet. They remain queued on this device.',
  configuration: 'This Vondo build is missing a required configuration value.',
  unknown: 'Vondo could not complete that operation. No clipboard content was included in the error report.',
};

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return '';
  }
}

/** The category of an error, from its message (or its text form when it is not an error object). */
export function classifyError(error: unknown): ErrorCategory {
  const message = messageOf(error);
  for (const [category, pattern] of PATTERNS) {
    if (pattern.test(message)) return category;
  }
  return 'unknown';
}

/** What lies under a failure when its message names it: a fixed phrase, never text taken from the message. */
export type FailureReason = 'disk full';

const REASONS: ReadonlyArray<readonly [FailureReason, RegExp]> = [
  // The back end's own storage failure, SQLite's SQLITE_FULL, and the system's ENOSPC and EDQUOT.
  ['disk full', /disk full|disk is full|no space left|quota exceeded|\benospc\b|\bedquot\b/i],
];

/** The reason of an error, from its message (or its text form), when it names one. */
export function failureReason(error: unknown): FailureReason | undefined {
  const message = messageOf(error);
  return REASONS.find(([, pattern]) => pattern.test(message))?.[0];
}

/** The user-facing sentence of a category; any other value gets the "unknown" sentence. */
export function errorCategoryMessage(category: string): string {
  return Object.hasOwn(SENTENCES, category) ? SENTENCES[category as ErrorCategory] : SENTENCES.unknown;
}

/** The names the library layers use. */
export const errorCategory = classifyError;
export const errorCategoryText = errorCategoryMessage;
