// Line, extraction and time-stamp transforms. Pure; undefined means "does not apply".

const collator = new Intl.Collator();

export function sortLines(text: string): string | undefined {
  if (!text.includes('\n')) return undefined;
  return text.split(/\r?\n/).sort(collator.compare).join('\n');
}

/** Repeated lines removed; each line stays where it first occurs. */
export function dedupeLines(text: string): string | undefined {
  if (!text.includes('\n')) return undefined;
  return [...new Set(text.split(/\r?\n/))].join('\n');
}

const distinctLines = (matches: Iterable<string>): string | undefined => {
  const found = [...new Set(matches)];
  return found.length === 0 ? undefined : found.join('\n');
};

const WEB_LINK = /https?:\/\/[^\s<>()]+/gi;

export function extractUrls(text: string): string | undefined {
  return distinctLines(Array.from(text.matchAll(WEB_LINK), (m) => m[0]));
}

const isLocalChar = (c: string): boolean => /[\w.+-]/.test(c);
const isDomainChar = (c: string): boolean => /[\w.-]/.test(c);
const isAsciiLetter = (c: string): boolean => /[A-Za-z]/.test(c);

/**
 * The addresses the pattern [\w.+-]+@[\w.-]+\.[A-Za-z]{2,} finds, in order, found by a scan around
 * each "@" instead of the pattern itself: run position by position over a long word the pattern
 * takes time that grows with the square of its length.
 */
function findEmails(text: string): string[] {
  const found: string[] = [];
  let searchedTo = 0; // a match never starts inside the previous one
  for (let at = text.indexOf('@'); at >= 0; at = text.indexOf('@', at + 1)) {
    let start = at;
    while (start > searchedTo && isLocalChar(text[start - 1] ?? '')) start--;
    if (start === at) continue;
    let runEnd = at + 1;
    while (runEnd < text.length && isDomainChar(text[runEnd] ?? '')) runEnd++;
    // The last dot, after at least one character, that two letters follow; then all those letters.
    let dot = runEnd - 3;
    while (dot > at + 1 && !(text[dot] === '.' && isAsciiLetter(text[dot + 1] ?? '') && isAsciiLetter(text[dot + 2] ?? ''))) dot--;
    if (dot <= at + 1) continue;
    let end = dot + 1;
    while (end < text.length && isAsciiLetter(text[end] ?? '')) end++;
    found.push(text.slice(start, end));
    searchedTo = end;
  }
  return found;
}

export function extractEmails(text: string): string | undefined {
  return distinctLines(findEmails(text));
}

/** Ten digits as Unix seconds or thirteen as milliseconds, in ISO-8601 UTC with milliseconds. */
export function timestampToIso(text: string): string | undefined {
  const input = text.trim();
  if (!/^(?:\d{10}|\d{13})$/.test(input)) return undefined;
  const ms = Number(input) * (input.length === 10 ? 1000 : 1);
  return new Date(ms).toISOString();
}

const DATE_HINT = /[tT:/-]|\b(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\b/i;
const MONTH_WORD = /\b(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\b/i;
const NUMERIC_DATE = /\d{1,4}[-/.]\d{1,2}/;
const FOUR_DIGITS = /(?<!\d)\d{4}(?!\d)/g;

/**
 * The whole Unix seconds of a written date. Date-only ISO forms count as UTC, date-times without a
 * zone as local time. The engine's date parser reads almost anything ("Part 3" as March 2001), so
 * a text counts as a date only when it names a month or has a numeric date, and holds the year that
 * was read.
 */
export function dateToUnix(text: string): string | undefined {
  const input = text.trim();
  if (!DATE_HINT.test(input)) return undefined;
  if (!MONTH_WORD.test(input) && !NUMERIC_DATE.test(input)) return undefined;
  const ms = Date.parse(input);
  if (Number.isNaN(ms)) return undefined;
  const date = new Date(ms);
  const years = new Set(Array.from(input.matchAll(FOUR_DIGITS), (m) => Number(m[0])));
  if (!years.has(date.getFullYear()) && !years.has(date.getUTCFullYear())) return undefined;
  return String(Math.floor(ms / 1000));
}
