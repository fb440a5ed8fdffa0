import { describe, expect, it } from 'vitest';
import {
  classifyContent,
  type ClassificationInput,
  type ClassificationResult,
  type SensitiveReason,
  type Sensitivity,
} from '../../src/capture/classify.ts';

const secret = (
  type: ClassificationResult['type'],
  sensitiveReason: SensitiveReason,
  sensitivity: Sensitivity = 'high',
): ClassificationResult => ({ type, sensitive: true, sensitivity, sensitiveReason });

const PEM = '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----';
const JWT =
  'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U';

// Each row: what is classified, and the whole expected result (exact, so stray fields show up).
const cases: ReadonlyArray<readonly [string, ClassificationInput, ClassificationResult]> = [
  // payload flags and MIME types
  ['a picture flag', { content: 'x', isImage: true }, { type: 'image', intentAction: 'open' }],
  ['an image MIME type', { content: '', mime: 'image/png' }, { type: 'image', intentAction: 'open' }],
  ['a non-text MIME type', { content: 'x', mime: 'application/pdf' }, { type: 'file', intentAction: 'open' }],
  ['rich text', { content: '<b>#fff</b>', mime: 'text/html' }, { type: 'text', intentAction: 'search' }],
  ['blank text', { content: '  \n ' }, { type: 'text', intentAction: 'search' }],

  // colours
  ['3-digit hex keeps three digits', { content: '#ABC' }, { type: 'color', intentAction: 'search', colorHex: '#abc' }],
  ['4-digit hex with opaque alpha', { content: '#F00F' }, { type: 'color', intentAction: 'search', colorHex: '#ff0000' }],
  ['rgb() of red', { content: 'rgb(255, 0, 0)' }, { type: 'color', intentAction: 'search', colorHex: '#ff0000' }],
  ['translucent hsla()', { content: 'hsla(0, 100%, 50%, 0.5)' }, { type: 'color', intentAction: 'search', colorHex: '#ff000080' }],
  ['a colour name alone', { content: 'red' }, { type: 'text', intentAction: 'search' }],
  ['an out-of-range rgb()', { content: 'rgb(256, 0, 0)' }, { type: 'text', intentAction: 'search' }],

  // key material and connection strings
  ['a private key block', { content: PEM }, secret('password', 'credential')],
  ['a one-time-password secret URI', { content: 'otpauth://totp/Acme:me?secret=JBSWY3DPEHPK3PXP&issuer=Acme' }, secret('password', 'credential')],
  ['a recovery key', { content: 'VONDO-RK1 ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-ABCD-EFGH' }, secret('password', 'credential')],
  ['a database URL with a password', { content: 'postgres://admin:s3cretpw@db.internal:5432/app' }, secret('password', 'credential')],
  [
    'a web link with a password, before the link rule',
    { content: 'https://deploy:hunter22@git.example.com/repo.git' },
    { ...secret('link', 'credential'), intentAction: 'open', domain: 'git.example.com' },
  ],

  // e-mail and links
  ['an e-mail address', { content: 'alice@example.com' }, { type: 'email', intentAction: 'compose' }],
  ['a link with a short password, not an address', { content: 'https://me:abc@www.example.com/' }, { type: 'link', intentAction: 'open', domain: 'example.com' }],
  ['a link with a user name alone', { content: 'http://me@example.com/a.b' }, { type: 'link', intentAction: 'open', domain: 'example.com' }],
  ['a link', { content: 'https://www.Example.com/a?b=1' }, { type: 'link', intentAction: 'open', domain: 'example.com' }],
  ['a www. link', { content: 'www.example.org/docs' }, { type: 'link', intentAction: 'open', domain: 'example.org' }],
  ['a bare host name', { content: 'example.com' }, { type: 'text', intentAction: 'search' }],
  [
    'a sign-in link with a token',
    { content: 'https://app.example.com/auth/login?token=abc123' },
    { ...secret('link', 'magic-link'), intentAction: 'open', domain: 'app.example.com' },
  ],
  [
    'a sign-in link whose token is too short',
    { content: 'https://app.example.com/auth/login?token=abc12' },
    { type: 'link', intentAction: 'open', domain: 'app.example.com' },
  ],

  // cards, identity numbers, tokens
  ['a grouped card number', { content: '4111 1111 1111 1111' }, secret('password', 'credit-card')],
  ['an ungrouped card number', { content: '4111111111111111' }, secret('password', 'credit-card')],
  ['Luhn-valid digits without an issuer prefix', { content: '1234567812345670' }, { type: 'text', intentAction: 'search' }],
  ['the same digits grouped', { content: '1234 5678 1234 5670' }, secret('password', 'credit-card')],
  ['a social security number', { content: '123-45-6789' }, secret('password', 'ssn', 'low')],
  ['a social security number with spaces', { content: '123 45 6789' }, secret('password', 'ssn', 'low')],
  ['an area 000 number', { content: '000-12-3456' }, { type: 'phone', intentAction: 'call' }],
  ['an area 666 number', { content: '666-12-3456' }, { type: 'phone', intentAction: 'call' }],
  ['an area 9xx number', { content: '912-34-5678' }, { type: 'phone', intentAction: 'call' }],
  ['a group 00 number', { content: '123-00-4567' }, { type: 'phone', intentAction: 'call' }],
  ['a serial 0000 number', { content: '123-45-0000' }, { type: 'phone', intentAction: 'call' }],
  ['a JSON web token', { content: JWT }, secret('password', 'jwt')],
  ['an AWS access key id', { content: 'AKIAIOSFODNN7EXAMPLE' }, secret('password', 'api-token')],
  ['a token inside a config file', { content: `region = eu\ntoken = ghp_${'a'.repeat(36)}\n` }, secret('password', 'api-token')],
  ['a Stripe live key', { content: `sk_live_${'4eC39HqLyjWDarjtT1zdp7dc'}` }, secret('password', 'api-token')],
  ['a Slack bot token', { content: 'xoxb-123456789012-abcdefghijkl' }, secret('password', 'api-token')],
  ['a SendGrid key', { content: `SG.${'a'.repeat(22)}.${'b'.repeat(43)}` }, secret('password', 'api-token')],
  ['an api_key assignment', { content: 'api_key: 0123456789abcdefXYZ' }, secret('password', 'api-token')],
  ['a temporary password', { content: 'Your temporary password: Xy7#kLm9' }, secret('password', 'temporary-password')],
  ['a one-time code', { content: 'OTP: 482913' }, secret('password', 'temporary-password')],
  ['a verification code', { content: 'Your verification code - 4829' }, secret('password', 'temporary-password')],
  ['a password assignment', { content: 'password = hunter2!' }, secret('password', 'credential')],
  ['a placeholder password', { content: 'password: changeme' }, { type: 'text', intentAction: 'search' }],
  ['a credential in code comes before the code rule', { content: 'const password = "Sup3rS3cret!";' }, secret('password', 'credential')],
  ['a product key', { content: 'ABCDE-12345-FGHIJ-67890' }, secret('password', 'license-key')],
  ['a product key in lower case', { content: 'abcde-12345-fghij-67890' }, { type: 'text', intentAction: 'search' }],

  // parcels, numbers, places
  ['a UPS number', { content: '1Z999AA10123456784' }, { type: 'tracking', intentAction: 'search' }],
  ['15 digits that are no card: FedEx before phone', { content: '123456789012347' }, { type: 'tracking', intentAction: 'search' }],
  ['22 digits: USPS', { content: '9400 1000 0000 0000 0000 00' }, { type: 'tracking', intentAction: 'search' }],
  ['a phone number', { content: '+1 (555) 123-4567' }, { type: 'phone', intentAction: 'call' }],
  ['a phone-like line of 16 digits', { content: '+1 234 567 890 123 456' }, { type: 'text', intentAction: 'search' }],
  ['a street address', { content: '221B Baker Street\nLondon' }, { type: 'address', intentAction: 'navigate' }],
  ['a state and ZIP code', { content: 'Mountain View, CA 94043' }, { type: 'address', intentAction: 'navigate' }],
  ['a place name', { content: 'MG Road, Sector 14, Gurgaon' }, { type: 'address', intentAction: 'navigate' }],
  ['a place word beside a day', { content: 'See you at the station on Monday' }, { type: 'text', intentAction: 'search' }],

  // code
  ['a shell command', { content: 'git status' }, { type: 'code', intentAction: 'search', language: 'Shell' }],
  ['a prompt and its output', { content: 'alice@box:~/src$ ls -la\ntotal 0' }, { type: 'code', intentAction: 'search' }],
  ['comment lines only', { content: '# Heading\n# Another heading' }, { type: 'text', intentAction: 'search' }],
  [
    'Python',
    { content: 'def greet(name):\n    return f"hi {name}"\n\nprint(greet("x"))' },
    { type: 'code', intentAction: 'search', language: 'Python' },
  ],
  ['JSON', { content: '{\n  "a": 1,\n  "b": [1, 2]\n}' }, { type: 'code', intentAction: 'search', language: 'JSON' }],
  ['one line of code', { content: 'const x = () => 1;' }, { type: 'code', intentAction: 'search', language: 'JavaScript' }],
  ['prose', { content: 'Lunch at noon? Bring the slides.' }, { type: 'text', intentAction: 'search' }],
];

describe('classifyContent', () => {
  it.each(cases)('%s', (_name, input, expected) => {
    expect(classifyContent(input)).toEqual(expected);
  });
});

describe('classifyContent on texts at the capture limit', () => {
  // One unbroken token of 8 MiB outgrows the regular-expression engine's stack in several rules; such a
  // text is still classified, never thrown on.
  const limit = 8 * 1024 * 1024;
  it.each([
    ['letters', 'a'.repeat(limit)],
    ['digits', '1'.repeat(limit)],
    ['hyphen groups', 'AB1-'.repeat(limit / 4)],
    ['base64', 'QUJD'.repeat(limit / 4)],
  ])('%s', (_name, content) => {
    expect(classifyContent({ content }).type).toBe('text');
  });

  it('an assignment with a huge value', () => {
    expect(() => classifyContent({ content: `password: ${'x'.repeat(limit - 10)}` })).not.toThrow();
  });
});
