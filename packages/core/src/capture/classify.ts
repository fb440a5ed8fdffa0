// The deterministic content classifier: from a text (and the payload's MIME type and picture or
// file flags) it decides the clip kind, the primary action, kind extras (domain, colour, language)
// and whether the text is a secret. Same input, same answer, on every device; no model, no network.

import type { ClipType, IntentAction } from '../records/kinds.ts';
import { strictColorHex } from './color-hex.ts';
import { SHELL_COMMAND, detectCodeLanguage, looksLikeCode } from './code-detect.ts';
import { domainOf, isEmailAddress, isMagicLink, isWebLink } from './links.ts';
import { containsAddress, isPhoneNumber, trackingCarrier } from './places.ts';
import {
  containsApiToken,
  containsKeyMaterial,
  containsTemporaryPassword,
  hasCredentialAssignment,
  isCardNumber,
  isConnectionStringWithPassword,
  isJsonWebToken,
  isLicenseKey,
  isRecoveryKey,
  isSocialSecurityNumber,
} from './secrets.ts';

export type SensitiveReason =
  | 'credential'
  | 'magic-link'
  | 'credit-card'
  | 'ssn'
  | 'jwt'
  | 'api-token'
  | 'temporary-password'
  | 'license-key';

export type Sensitivity = 'high' | 'low';

export type ClassificationInput = {
  readonly content: string;
  readonly mime?: string;
  readonly isFile?: boolean;
  readonly isImage?: boolean;
};

export type ClassificationResult = {
  readonly type: ClipType;
  readonly intentAction?: IntentAction;
  readonly sensitive?: true;
  readonly sensitivity?: Sensitivity;
  readonly sensitiveReason?: SensitiveReason;
  /** A link's host, lower case, without a leading "www.". */
  readonly domain?: string;
  /** A colour in lower-case hexadecimal with "#". */
  readonly colorHex?: string;
  /** The display name of a code clip's language. */
  readonly language?: string;
};

/** Kinds into which an AI suggestion may turn a `text` clip on its own. */
export const retypeKinds: ReadonlySet<ClipType> = new Set<ClipType>(['address', 'code', 'color', 'tracking']);

/** Kinds accepted from the AI when the user asks for the automatic kind. */
export const autoTypeKinds: ReadonlySet<ClipType> = new Set<ClipType>(['text', ...retypeKinds]);

type Extras = Pick<ClassificationResult, 'domain' | 'colorHex' | 'language'>;

function typedResult(type: ClipType, intentAction: IntentAction, extras: Extras = {}): ClassificationResult {
  const result: { -readonly [K in keyof ClassificationResult]: ClassificationResult[K] } = { type, intentAction };
  if (extras.domain !== undefined) result.domain = extras.domain;
  if (extras.colorHex !== undefined) result.colorHex = extras.colorHex;
  if (extras.language !== undefined) result.language = extras.language;
  return result;
}

function sensitiveResult(type: ClipType, sensitiveReason: SensitiveReason, sensitivity: Sensitivity): ClassificationResult {
  return { type, sensitive: true, sensitivity, sensitiveReason };
}

/** A secret link keeps its action and its host so that it can still be opened after a reveal. */
function sensitiveLink(text: string, sensitiveReason: SensitiveReason): ClassificationResult {
  const domain = rule(() => domainOf(text), undefined);
  return {
    ...sensitiveResult('link', sensitiveReason, 'high'),
    intentAction: 'open',
    ...(domain === undefined ? {} : { domain }),
  };
}

const HEX_COLOR = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/** The essence of a MIME type: lower case, parameters dropped; undefined when absent or empty. */
function mimeEssence(mime: string | undefined): string | undefined {
  const essence = mime?.split(';')[0]?.trim().toLowerCase();
  return essence ? essence : undefined;
}

/** Classifies one clip. The first matching rule decides; their order is part of the contract. */
/**
 * Runs one rule's check. A check whose pattern runs out of the regular-expression engine's stack on a
 * huge input (a single multi-megabyte token) does not match: such text is far beyond what any of these
 * rules describes, and classifying it must never fail the capture.
 */
function rule<T>(check: () => T, otherwise: T): T {
  try {
    return check();
  } catch (error) {
    if (error instanceof RangeError) return otherwise;
    throw error;
  }
}

const holds = (check: () => boolean): boolean => rule(check, false);

export function classifyContent(input: ClassificationInput): ClassificationResult {
  const mime = mimeEssence(input.mime);
  // 1–3: the payload's own flags and MIME type.
  if (input.isImage || mime?.startsWith('image/')) return typedResult('image', 'open');
  if (input.isFile || (mime !== undefined && !mime.startsWith('text/'))) return typedResult('file', 'open');
  if (mime === 'text/html') return typedResult('text', 'search');

  // 4: everything below looks at the trimmed text; "one line" means it holds no line feed.
  const text = input.content.trim();
  if (text === '') return typedResult('text', 'search');
  const oneLine = !text.includes('\n');

  // 5–6: colours.
  if (oneLine && HEX_COLOR.test(text)) return typedResult('color', 'search', { colorHex: text.toLowerCase() });
  const colorHex = oneLine ? rule(() => strictColorHex(text), undefined) : undefined;
  if (colorHex !== undefined) return typedResult('color', 'search', { colorHex });

  // 7–8: key material and connection strings; a credential URL is caught before the link rule.
  if (holds(() => containsKeyMaterial(text) || isRecoveryKey(text))) return sensitiveResult('password', 'credential', 'high');
  if (holds(() => isConnectionStringWithPassword(text))) {
    return /^https?:/i.test(text) ? sensitiveLink(text, 'credential') : sensitiveResult('password', 'credential', 'high');
  }

  // 9–10: addresses of people and pages.
  if (oneLine && holds(() => isEmailAddress(text))) return typedResult('email', 'compose');
  if (oneLine && holds(() => isWebLink(text))) {
    if (holds(() => isMagicLink(text))) return sensitiveLink(text, 'magic-link');
    const domain = rule(() => domainOf(text), undefined);
    return typedResult('link', 'open', domain === undefined ? {} : { domain });
  }

  // 11–17: secrets.
  if (oneLine && holds(() => isCardNumber(text))) return sensitiveResult('password', 'credit-card', 'high');
  if (oneLine && holds(() => isSocialSecurityNumber(text))) return sensitiveResult('password', 'ssn', 'low');
  if (oneLine && holds(() => isJsonWebToken(text))) return sensitiveResult('password', 'jwt', 'high');
  if (holds(() => containsApiToken(text))) return sensitiveResult('password', 'api-token', 'high');
  if (holds(() => containsTemporaryPassword(text))) return sensitiveResult('password', 'temporary-password', 'high');
  if (holds(() => hasCredentialAssignment(text))) return sensitiveResult('password', 'credential', 'high');
  if (oneLine && holds(() => isLicenseKey(text))) return sensitiveResult('password', 'license-key', 'high');

  // 18–20: parcels, numbers and places; a tracking number wins over a phone number.
  if (oneLine && rule(() => trackingCarrier(text), undefined) !== undefined) return typedResult('tracking', 'search');
  if (oneLine && holds(() => isPhoneNumber(text))) return typedResult('phone', 'call');
  if (holds(() => containsAddress(text))) return typedResult('address', 'navigate');

  // 21–23: code, then plain text.
  if (holds(() => SHELL_COMMAND.test(text))) return typedResult('code', 'search', { language: 'Shell' });
  if (holds(() => looksLikeCode(text))) {
    const language = rule(() => detectCodeLanguage(text), undefined);
    return typedResult('code', 'search', language === undefined ? {} : { language });
  }
  return typedResult('text', 'search');
}
