// How a stored clip is shaped by its content's secrecy and by the application rule of its source.

import type { ClipType } from '../records/kinds.ts';
import type { ClassificationResult } from './classify.ts';
import type { IgnoreRule } from './ignore-types.ts';

/** The title every concealed clip carries; its preview is empty. */
export const CONCEALED_TITLE = 'Concealed';

export const DEFAULT_EXPIRE_MINUTES = 60;

/** A secret classification: it says so, carries a sensitivity, or has the kind `password`. */
export function isSensitiveResult(type: ClipType, classification: ClassificationResult): boolean {
  return type === 'password' || classification.sensitive === true || classification.sensitivity !== undefined;
}

/** A capture is concealed when its content is a secret or its application rule asks for it. */
export function isSensitiveCapture(classification: ClassificationResult, appRule: IgnoreRule | undefined): boolean {
  return isSensitiveResult(classification.type, classification) || appRule?.action === 'sensitive';
}

/** What the first matching application rule does to a new clip. */
export type AppRuleEffect = {
  /** Kept on this device only: no outbox entry. */
  readonly localOnly: boolean;
  /** Concealed whatever the classifier said. */
  readonly sensitive: boolean;
  /** Never synced, and removed after `expiresAt`. */
  readonly ephemeral: boolean;
  readonly expiresAt?: string;
};

/** Minutes of life under an "expire" rule: 60 when absent or unusable, never less than 1. */
export function expireMinutesOf(rule: IgnoreRule): number {
  const minutes = rule.expireMinutes;
  if (minutes === undefined || !Number.isFinite(minutes)) return DEFAULT_EXPIRE_MINUTES;
  return Math.max(1, minutes);
}

/**
 * The effect of an application rule on a clip created at `createdAt` (ISO-8601). "ignore" rules
 * have refused the capture already and have no effect here.
 */
export function appRuleEffect(rule: IgnoreRule | undefined, createdAt: string): AppRuleEffect {
  const none: AppRuleEffect = { localOnly: false, sensitive: false, ephemeral: false };
  switch (rule?.action) {
    case 'local-only':
      return { ...none, localOnly: true };
    case 'sensitive':
      return { ...none, sensitive: true };
    case 'expire': {
      const created = Date.parse(createdAt);
      if (Number.isNaN(created)) throw new RangeError(`Not a valid creation time: ${createdAt}`);
      const expiresAt = new Date(created + expireMinutesOf(rule) * 60_000).toISOString();
      return { ...none, ephemeral: true, expiresAt };
    }
    default:
      return none;
  }
}
