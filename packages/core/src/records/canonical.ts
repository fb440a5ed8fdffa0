// Canonical text of plain values: one text per value whatever the key order or the device that
// built it. Merges compare canonical texts to break ties between versions with equal stamps.

/**
 * Text order used by every record rule: UTF-16 code units, lexicographically (not locale order).
 * Negative, 0 or positive.
 */
export function compareTexts(a: string, b: string): number {
  if (a === b) return 0;
  return a < b ? -1 : 1;
}

const SHORT_ESCAPES: Readonly<Record<string, string>> = {
  '"': '\\"',
  '\\': '\\\\',
  '\b': '\\b',
  '\t': '\\t',
  '\n': '\\n',
  '\f': '\\f',
  '\r': '\\r',
};

// Only the quotation mark, the reverse solidus and U+0000..U+001F are escaped; everything else
// (lone surrogates included) stays as it is.
function quote(text: string): string {
  // eslint-disable-next-line no-control-regex -- the control characters are what JSON must escape
  const escaped = text.replace(/["\\\u0000-\u001f]/g, (ch) => {
    return SHORT_ESCAPES[ch] ?? `\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`;
  });
  return `"${escaped}"`;
}

function isAbsent(value: unknown): boolean {
  return value === undefined || typeof value === 'function' || typeof value === 'symbol';
}

/**
 * The canonical text of a value: scalars as JSON (numbers in their shortest form, non-finite
 * numbers as null); lists as "[" items joined by "," "]"; byte arrays as "bytes:" and the byte
 * values in decimal joined by ","; objects as "{" then `"key":value` in ascending key order joined
 * by "," then "}", leaving out keys without a value.
 */
export function canonicalText(value: unknown): string {
  if (value === null || isAbsent(value)) return 'null';
  switch (typeof value) {
    case 'string':
      return quote(value);
    case 'number':
      return Number.isFinite(value) ? JSON.stringify(value) : 'null';
    case 'boolean':
      return value ? 'true' : 'false';
    case 'bigint':
      return value.toString();
  }
  if (value instanceof Uint8Array) return `bytes:${value.join(',')}`;
  if (value instanceof ArrayBuffer) return `bytes:${new Uint8Array(value).join(',')}`;
  if (Array.isArray(value)) return `[${value.map(canonicalText).join(',')}]`;
  return canonicalObject(value as Readonly<Record<string, unknown>>, new Set());
}

/** The canonical text of an object with some of its keys left out. */
export function canonicalObject(
  value: Readonly<Record<string, unknown>>,
  leaveOut: ReadonlySet<string>,
): string {
  const parts: string[] = [];
  // The default sort compares UTF-16 code units, the text order of the records.
  for (const key of Object.keys(value).sort()) {
    const item = value[key];
    if (leaveOut.has(key) || isAbsent(item)) continue;
    parts.push(`${quote(key)}:${canonicalText(item)}`);
  }
  return `{${parts.join(',')}}`;
}
