// Markup transforms: HTML and Markdown emphasis down to plain text, and hard-wrapped paragraphs
// reflowed. Pure; undefined means "does not apply". The scans are linear so that a large clip
// cannot stall the clip detail, which runs every transform when it opens.

const HIDDEN_ELEMENT = /<(style|script)\b/gi;
const HIDDEN_CLOSER: Readonly<Record<string, RegExp>> = {
  style: /<\/style\s*>/gi,
  script: /<\/script\s*>/gi,
};

/** Removes every style and script element with its content; an element never closed is left to the tag pass. */
function removeHiddenElements(html: string): string {
  let out = '';
  let copiedTo = 0;
  const unclosed = new Set<string>();
  HIDDEN_ELEMENT.lastIndex = 0;
  for (let match = HIDDEN_ELEMENT.exec(html); match; match = HIDDEN_ELEMENT.exec(html)) {
    const name = (match[1] ?? '').toLowerCase();
    if (unclosed.has(name)) continue;
    const openerEnd = html.indexOf('>', match.index);
    if (openerEnd < 0) break; // no later tag can end either
    const closer = HIDDEN_CLOSER[name];
    if (!closer) continue;
    closer.lastIndex = openerEnd + 1;
    const close = closer.exec(html);
    if (!close) {
      unclosed.add(name); // nor will any later element of this name
      continue;
    }
    out += html.slice(copiedTo, match.index);
    copiedTo = close.index + close[0].length;
    HIDDEN_ELEMENT.lastIndex = copiedTo;
  }
  return out + html.slice(copiedTo);
}

const TAG_START = /[A-Za-z/!?]/;
const BREAK_TAG = /^<br\b/i;
const BLOCK_CLOSER = /^<\/(?:p|div|li|tr|h[1-6])\s*>$/i;

/** Line breaks for br tags and the ends of blocks; every other tag removed. */
function replaceTags(html: string): string {
  let out = '';
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf('<', i);
    if (lt < 0) break;
    if (!TAG_START.test(html[lt + 1] ?? '')) {
      out += html.slice(i, lt + 1);
      i = lt + 1;
      continue;
    }
    const gt = html.indexOf('>', lt);
    if (gt < 0) break; // an unfinished tag is text
    const tag = html.slice(lt, gt + 1);
    out += html.slice(i, lt);
    if (BREAK_TAG.test(tag) || BLOCK_CLOSER.test(tag)) out += '\n';
    i = gt + 1;
  }
  return out + html.slice(i);
}

const ENTITIES: Readonly<Record<string, string>> = {
  '&nbsp;': ' ',
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#39;': "'",
};
const ENTITY = /&(?:nbsp|amp|lt|gt|quot|#39);/g;

/** The next position of a character at or after `from`; `from` must not decrease between calls. */
function forwardFinder(text: string, character: string): (from: number) => number {
  let found = -2;
  return (from) => {
    if (found === -1 || found >= from) return found;
    found = text.indexOf(character, from);
    return found;
  };
}

/**
 * Markdown links [text](target) replaced by their text; neither part may hold a line break. A scan
 * rather than a pattern, so that many "[" without a "]" stay linear.
 */
function replaceMarkdownLinks(text: string): string {
  const nextClose = forwardFinder(text, ']');
  const nextParen = forwardFinder(text, ')');
  const nextBreakInText = forwardFinder(text, '\n');
  const nextBreakInTarget = forwardFinder(text, '\n');
  let out = '';
  let copied = 0;
  for (let open = text.indexOf('['); open >= 0; open = text.indexOf('[', open + 1)) {
    const close = nextClose(open + 1);
    if (close < 0) break;
    const breakInText = nextBreakInText(open + 1);
    if ((breakInText >= 0 && breakInText < close) || text[close + 1] !== '(') continue;
    const paren = nextParen(close + 2);
    if (paren < 0) break;
    const breakInTarget = nextBreakInTarget(close + 2);
    if (breakInTarget >= 0 && breakInTarget < paren) continue;
    out += text.slice(copied, open) + text.slice(open + 1, close);
    copied = paren + 1;
    open = paren;
  }
  return out + text.slice(copied);
}

const EMPHASIS = /[*~`]+/g;
const WORD_EDGE_UNDERSCORES = /(?<![\p{L}\p{N}])_+|_+(?![\p{L}\p{N}])/gu;

/** The text without HTML tags, Markdown links and emphasis, entities decoded, one tidy line per line. */
export function toPlainText(text: string): string | undefined {
  const stripped = replaceMarkdownLinks(replaceTags(removeHiddenElements(text)))
    .replace(EMPHASIS, '')
    .replace(WORD_EDGE_UNDERSCORES, '')
    // One pass, so that "&amp;lt;" becomes "&lt;" and not "<".
    .replace(ENTITY, (entity) => ENTITIES[entity] ?? entity);
  const result = stripped
    .split(/\r\n|\r|\n/)
    .map((line) => line.replace(/[ \t]+/g, ' ').trim())
    .filter((line) => line !== '')
    .join('\n')
    .trim();
  // Markup with no text in it yields nothing rather than an empty paste.
  return result === '' ? undefined : result;
}

const STRUCTURED_LINE = /^\s*(?:#|[-*+][ \t]|\d+\.[ \t]|```)/;

/**
 * Hard-wrapped paragraphs joined into single lines, one empty line between paragraphs. Text that
 * looks like a Markdown document (headings, lists, fences) is left alone.
 */
export function reflowParagraphs(text: string): string | undefined {
  if (!/[\r\n]/.test(text)) return undefined;
  if (text.split(/\r\n|\r|\n/).some((line) => STRUCTURED_LINE.test(line))) return undefined;
  return text
    .trim()
    .replace(/\r\n?/g, '\n')
    .split(/\n[ \t]*\n\s*/)
    .map((paragraph) => paragraph.replace(/[ \t]*\n[ \t]*/g, ' ').trim())
    .filter((paragraph) => paragraph !== '')
    .join('\n\n');
}
