// Tests that recognise secrets in copied text: keys, tokens, card and identity numbers, one-time
// codes and "name = value" credentials. Each is a pure function of the text.

/** PEM private-key blocks (generic, RSA, EC, DSA, OpenSSH, PGP). */
const PRIVATE_KEY_BLOCK =
  /-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH) )?PRIVATE KEY-----|-----BEGIN PGP PRIVATE KEY BLOCK-----/;
const RECOVERY_KEY = /^VONDO-RK1(?:[\s-]+[0-9A-Z]{1,4}){10,}$/i;
// Tried first: some engines try the whole pattern above at every position of a long text.
const RECOVERY_KEY_PREFIX = /^VONDO-RK1/i;

const OTP_URI_PIECES = /\s+|\botpauth:\/\/|[?&]secret=[A-Z2-7]{8,}/gi;

/**
 * A one-time-password secret URI anywhere in the text, the same as
 * /\botpauth:\/\/[^\s]+[?&]secret=[A-Z2-7]{8,}/i.test(text) but in linear time (that expression
 * rescans the rest of a long unbroken run for every "otpauth://" in it). Within each run without
 * white space, a secret parameter must follow the run's first "otpauth://" with something between.
 */
export function containsOtpSecretUri(text: string): boolean {
  if (!/otpauth:\/\//i.test(text)) return false;
  let uriEnd = -1;
  for (const piece of text.matchAll(OTP_URI_PIECES)) {
    const first = piece[0][0];
    if (first === '?' || first === '&') {
      if (uriEnd >= 0 && piece.index > uriEnd) return true;
    } else if (first === 'o' || first === 'O') {
      if (uriEnd < 0) uriEnd = piece.index + piece[0].length;
    } else {
      uriEnd = -1; // white space ends the run
    }
  }
  return false;
}

/** A private key block or a one-time-password secret URI anywhere in the text. */
export function containsKeyMaterial(text: string): boolean {
  return PRIVATE_KEY_BLOCK.test(text) || containsOtpSecretUri(text);
}

/** The library's own recovery key: its prefix and ten or more groups of 1 to 4 letters or digits. */
export function isRecoveryKey(text: string): boolean {
  const trimmed = text.trim();
  return RECOVERY_KEY_PREFIX.test(trimmed) && RECOVERY_KEY.test(trimmed);
}

/** A database, queue or web connection string that carries a password, at the start of the text. */
const CONNECTION_STRING_WITH_PASSWORD =
  /^(?:postgres|postgresql|mysql|mariadb|mongodb|mongodb\+srv|redis|amqp|http|https):\/\/[^\s/:@]+:[^\s@]{4,}@/i;

export function isConnectionStringWithPassword(text: string): boolean {
  return CONNECTION_STRING_WITH_PASSWORD.test(text);
}

const ISSUER_PREFIX = /^(?:4|5[1-5]|2[2-7]|3[47]|6011|64[4-9]|65|35|30[0-5]|36|38)/;

/** The Luhn checksum over a string of digits. */
export function luhnValid(digits: string): boolean {
  let sum = 0;
  for (let i = digits.length - 1, double = false; i >= 0; i--, double = !double) {
    let d = digits.charCodeAt(i) - 48;
    if (double) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 === 0;
}

/**
 * A payment card number: 13 to 19 digits, only digits, white space and hyphens, passing Luhn. An
 * ungrouped number must also begin with a card issuer's prefix; a grouped one needs none.
 */
export function isCardNumber(text: string): boolean {
  if (!/^[\d\s-]*$/.test(text)) return false;
  const digits = text.replace(/\D/g, '');
  if (digits.length < 13 || digits.length > 19) return false;
  const grouped = /[ -]/.test(text.trim());
  if (!grouped && !ISSUER_PREFIX.test(digits)) return false;
  return luhnValid(digits);
}

const SSN = /^(?!000|666|9\d\d)\d{3}[- ](?!00)\d{2}[- ](?!0000)\d{4}$/;
const JWT = /^[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}$/;
const LICENSE_KEY = /^(?=[A-Z0-9-]*[A-Z])(?=[A-Z0-9-]*\d)[A-Z0-9]{3,}(?:-[A-Z0-9]{3,})+$/;

/** A United States social security number with valid area, group and serial. */
export function isSocialSecurityNumber(line: string): boolean {
  return SSN.test(line);
}

/** Three dot-separated base64url parts of 10 or more characters each. */
export function isJsonWebToken(line: string): boolean {
  return JWT.test(line);
}

/** A product key: 12 or more capitals and digits in hyphen-joined groups of 3 or more. */
export function isLicenseKey(line: string): boolean {
  return line.length >= 12 && LICENSE_KEY.test(line);
}

/**
 * Service API keys and tokens, by the prefixes the services publish: AWS access key ids (long-term
 * and temporary), Google API keys, GitHub personal access tokens (classic and fine-grained), GitLab
 * personal access tokens, Slack tokens, Stripe secret, restricted and webhook keys, OpenAI keys,
 * SendGrid keys, and generic "api_key = …"-style assignments.
 */
const API_TOKEN = new RegExp(
  String.raw`\b(?:` +
    [
      String.raw`(?:AKIA|ASIA)[A-Z0-9]{16}`,
      String.raw`AIza[0-9A-Za-z_-]{35}`,
      String.raw`ghp_[A-Za-z0-9_]{36,}`,
      String.raw`github_pat_[A-Za-z0-9_]{40,}`,
      String.raw`glpat-[A-Za-z0-9_-]{20,}`,
      String.raw`xox[baprs]-[A-Za-z0-9-]{20,}`,
      String.raw`(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,}`,
      String.raw`whsec_[A-Za-z0-9]{16,}`,
      String.raw`sk-proj-[A-Za-z0-9_-]{20,}`,
      String.raw`sk-[A-Za-z0-9_-]{24,}`,
      String.raw`SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{20,}`,
      String.raw`(?:api[_-]?key|access[_-]?token|secret[_-]?key|bearer)\s*[:=]\s*[A-Za-z0-9._~+/=-]{16,}`,
    ].join('|') +
    String.raw`)\b`,
  'i',
);

export function containsApiToken(text: string): boolean {
  return API_TOKEN.test(text);
}

const TEMPORARY_PASSWORD =
  /\b(?:temporary|temp|one[- ]?time|initial|reset)\s+password\b[^A-Za-z0-9]{0,12}[!-~]{6,}/i;
const ONE_TIME_CODE =
  /\b(?:otp|one[-\s]?time (?:password|code)|verification code)\b\s*[:=-]\s*\d{4,8}\b/i;

/** A temporary password ("Temporary password: …") or a one-time code ("OTP: 123456"). */
export function containsTemporaryPassword(text: string): boolean {
  return TEMPORARY_PASSWORD.test(text) || ONE_TIME_CODE.test(text);
}

const CREDENTIAL_ASSIGNMENT =
  /\b(?:password|passwd|pwd|client[_-]?secret|private[_-]?key|refresh[_-]?token|database[_-]?url)\b\s*[:=]\s*["']?([^\s"',;]{6,})/gi;
const PLACEHOLDER =
  /^(?:password|secret|changeme|example|sample|dummy|redacted|your[_-]?\w+|x{4,}|\*{4,}|<.*>|\$\{.*\})$/i;

/** A value that only stands in for a secret ("changeme", "<token>", "${DB_PASSWORD}", "xxxx"). */
export function isPlaceholderValue(value: string): boolean {
  return PLACEHOLDER.test(value);
}

function looksLikeSecretValue(value: string): boolean {
  if (isPlaceholderValue(value)) return false;
  if (value.length >= 12) return true;
  const classes = [/[A-Za-z]/, /\d/, /[^A-Za-z\d]/].filter((re) => re.test(value)).length;
  return classes >= 2;
}

/**
 * A "password = value"-style assignment (also client secret, private key, refresh token, database
 * URL) whose value is not a placeholder and is long or mixed enough to be real. Every assignment in
 * the text is looked at, so a placeholder before a real value does not hide it.
 */
export function hasCredentialAssignment(text: string): boolean {
  for (const match of text.matchAll(CREDENTIAL_ASSIGNMENT)) {
    const value = match[1];
    if (value !== undefined && looksLikeSecretValue(value)) return true;
  }
  return false;
}
