// Link tools: loose URL parsing, tracking-parameter removal, the query as JSON, and readable
// internationalised host names (Punycode, RFC 3492). Pure; undefined means "does not apply".

const SCHEME_PREFIX = /^[a-z][a-z\d+.-]*:\/\//i;

/** A URL from a link typed loosely: "https://" is assumed; a host without a dot is refused. */
export function parseLooseUrl(text: string): URL | undefined {
  const input = text.trim();
  if (input === '' || /\s/.test(input)) return undefined;
  const candidate = SCHEME_PREFIX.test(input) ? input : `https://${input}`;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return undefined;
  }
  return url.hostname.includes('.') ? url : undefined;
}

const TRACKING_NAMES = new Set([
  'gclid', 'gbraid', 'wbraid', 'dclid', 'gclsrc', 'fbclid', 'msclkid', 'yclid', 'twclid', 'ttclid',
  'igshid', 'igsh', 'mc_cid', 'mc_eid', 'mkt_tok', '_hsenc', '_hsmi', 'hsctatracking', 'vero_id',
  'vero_conv', 'oly_anon_id', 'oly_enc_id', 's_kwcid', 'ck_subscriber_id', 'sc_campaign', 'sc_channel',
  'sc_content', 'sc_outcome', 'trk', 'trkcampaign', 'elqtrackid', 'elqtrack', 'wickedid', 'rb_clickid',
  'cmpid', 'campaignid', 'adgroupid', 'creativeid',
]);
const TRACKING_PREFIXES = ['utm_', 'pk_', 'piwik_', 'matomo_', 'hsa_'];

export function isTrackingParam(name: string): boolean {
  const lower = name.toLowerCase();
  return TRACKING_NAMES.has(lower) || TRACKING_PREFIXES.some((prefix) => lower.startsWith(prefix));
}

/** The decoded name of one raw "name=value" query segment. */
function segmentName(segment: string): string {
  const eq = segment.indexOf('=');
  const raw = (eq < 0 ? segment : segment.slice(0, eq)).replace(/\+/g, ' ');
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

/**
 * The link without its tracking parameters, or undefined when it has none. The remaining
 * parameters keep their order and their original encoding.
 */
export function stripTrackingParams(text: string): string | undefined {
  const url = parseLooseUrl(text);
  if (!url || url.search.length <= 1) return undefined;
  const segments = url.search.slice(1).split('&');
  const kept = segments.filter((segment) => !isTrackingParam(segmentName(segment)));
  if (kept.length === segments.length) return undefined;
  const remaining = kept.filter((segment) => segment !== '');
  url.search = remaining.length > 0 ? `?${remaining.join('&')}` : '';
  return url.href;
}

/** The query parameters as indented JSON; a name given more than once holds the list of its values. */
export function queryToJson(text: string): string | undefined {
  const url = parseLooseUrl(text);
  if (!url) return undefined;
  const entries = [...url.searchParams];
  if (entries.length === 0) return undefined;
  const byName = new Map<string, string[]>();
  for (const [name, value] of entries) {
    const values = byName.get(name);
    if (values) values.push(value);
    else byName.set(name, [value]);
  }
  // A prototype-free object, so that a parameter named "__proto__" is an ordinary entry.
  const result: Record<string, string | string[]> = Object.create(null);
  for (const [name, values] of byName) result[name] = values.length === 1 ? (values[0] ?? '') : values;
  return JSON.stringify(result, null, 2);
}

// RFC 3492 parameters.
const BASE = 36;
const T_MIN = 1;
const T_MAX = 26;
const SKEW = 38;
const DAMP = 700;
const INITIAL_BIAS = 72;
const INITIAL_N = 128;
const MAX_INT = 2_147_483_647;

function adapt(delta: number, numPoints: number, firstTime: boolean): number {
  let d = firstTime ? Math.floor(delta / DAMP) : delta >> 1;
  d += Math.floor(d / numPoints);
  let k = 0;
  while (d > ((BASE - T_MIN) * T_MAX) >> 1) {
    d = Math.floor(d / (BASE - T_MIN));
    k += BASE;
  }
  return k + Math.floor(((BASE - T_MIN + 1) * d) / (d + SKEW));
}

function digitValue(code: number): number | undefined {
  if (code >= 0x30 && code <= 0x39) return code - 0x30 + 26; // 0-9
  if (code >= 0x41 && code <= 0x5a) return code - 0x41; // A-Z
  if (code >= 0x61 && code <= 0x7a) return code - 0x61; // a-z
  return undefined;
}

/** Decodes one Punycode label (without its "xn--"), or undefined when it is not valid Punycode. */
export function punycodeDecode(label: string): string | undefined {
  const output: number[] = [];
  const delimiter = label.lastIndexOf('-');
  if (delimiter > 0) {
    for (let i = 0; i < delimiter; i++) {
      const code = label.charCodeAt(i);
      if (code >= 0x80) return undefined;
      output.push(code);
    }
  }
  let n = INITIAL_N;
  let bias = INITIAL_BIAS;
  let i = 0;
  let position = delimiter > 0 ? delimiter + 1 : 0;
  while (position < label.length) {
    const oldI = i;
    let w = 1;
    for (let k = BASE; ; k += BASE) {
      if (position >= label.length) return undefined; // ends in the middle of a number
      const digit = digitValue(label.charCodeAt(position++));
      if (digit === undefined) return undefined;
      if (digit > Math.floor((MAX_INT - i) / w)) return undefined;
      i += digit * w;
      const t = k <= bias ? T_MIN : k >= bias + T_MAX ? T_MAX : k - bias;
      if (digit < t) break;
      if (w > Math.floor(MAX_INT / (BASE - t))) return undefined;
      w *= BASE - t;
    }
    const length = output.length + 1;
    bias = adapt(i - oldI, length, oldI === 0);
    if (Math.floor(i / length) > MAX_INT - n) return undefined;
    n += Math.floor(i / length);
    i %= length;
    // Surrogates and values past the last code point cannot form a text.
    if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff)) return undefined;
    output.splice(i, 0, n);
    i++;
  }
  return String.fromCodePoint(...output);
}

/** The link with its Punycode host labels decoded, or undefined when there is nothing to decode. */
export function decodeIdnLink(text: string): string | undefined {
  const url = parseLooseUrl(text);
  if (!url) return undefined;
  const host = url.hostname;
  const labels = host.split('.');
  if (!labels.some((label) => label.toLowerCase().startsWith('xn--'))) return undefined;
  const decoded: string[] = [];
  for (const label of labels) {
    if (!label.toLowerCase().startsWith('xn--')) {
      decoded.push(label);
      continue;
    }
    const unicode = punycodeDecode(label.slice(4));
    if (unicode === undefined) return undefined;
    decoded.push(unicode);
  }
  const readable = decoded.join('.');
  if (readable === host) return undefined;
  return url.href.replace(host, readable);
}
