// Recognising code: shell commands and prompts, single-line code signs, per-line code statistics
// and a best guess of the programming language.

/** A shell command at the start of the text (case kept). */
export const SHELL_COMMAND =
  /^(?:sudo |ssh |scp |rsync |npm |pnpm |yarn |npx |git |curl |wget |cd |export \w+=|docker |kubectl |brew |apt(?:-get)? |pip3? |cargo |go |make )\S/;

/**
 * A shell prompt followed by a command: "PS C:\dir> cmd", "user@host:~/dir$ cmd", "$ cmd" or
 * "% cmd".
 */
const SHELL_PROMPT = /^\s*(?:PS [A-Z]:\\[^>]*>\s*|[\w.-]+@[\w.-]+(?::\S*)?[$#%] |[$%] )\S/;

export function isShellPromptLine(line: string): boolean {
  return SHELL_PROMPT.test(line);
}

/** The five signs of code on a single line; two of them make a line code. */
const SINGLE_LINE_SIGNS: readonly RegExp[] = [
  /[{}();]\s*$/m,
  /\b(?:function|const|let|var|import|export|class|def|return|await|async|public|private|void|int|string)\b/,
  /=>/,
  /^\s*(?:#include|package|using|from\s+\w+\s+import)\b/m,
  /\$\(|`[^`]+`/,
];

// The code-line patterns that can match a line holding none of the characters of `LINE_MARKS` below.
const KEYWORD_LINE =
  /^\s*(?:def|fn|func|function|class|struct|enum|interface|impl|import|package|module|namespace|using|public|private|protected|static|async|await|return|const|let|var|elif|end|#include)\b(?:[\s({:;]|$)/;
const SQL_LINE = /^\s*(?:SELECT|INSERT|UPDATE|DELETE|FROM|WHERE|JOIN|GROUP BY|ORDER BY|CREATE|ALTER|DROP)\b/;
const ECHO_LINE = /^\s*echo\s+["'$]/;
const TOOL_PROGRESS_LINE = /^\s*(?:Compiling|Checking|Downloaded|Finished|Fresh|Updating|Locking|Adding)\s+[\w-]+ v\d/;

/** Patterns of which one makes a line a code line. Each is tested on one line. */
export const CODE_LINE_PATTERNS: readonly RegExp[] = [
  /[{};[(]\s*$/,
  /^\s*[+-]?\s*"[^"\n]+"\s*:/,
  /^\s*[}\])]/,
  /=>|->|::|[!=]==?|&&|\|\||[+\-*/%]=/,
  KEYWORD_LINE,
  /^\s*(?:if|else|for|while|switch|case|try|catch|except|with)\b.*[({:;=]/,
  /^\s*[\w$]+(?:\.[\w$]+)*\(.*\)\s*;?\s*$/,
  /^\s*[\w$.[\]]+\s*=\s*[^=\s]/,
  /^\s*<\/?[a-z][\w-]*(?:\s[^<>]*)?\/?>/i,
  SQL_LINE,
  SHELL_COMMAND,
  /^#!|\$\(|\$\{\w+\}/,
  /^\s*(?:set|chmod|chown|mkdir|rm|cp|mv|ln|ls|cat|grep|sed|awk|find|tar|touch)\s+-\w/,
  ECHO_LINE,
  SHELL_PROMPT,
  /^\s*\[[A-Z][A-Z0-9_-]*\]/,
  /^\s*> (?:Task :|@?[A-Za-z0-9_/.-]+@\d)/,
  /^\s+at [\w$.<>]+\s*\(/,
  /^\S+\.(?:tsx?|jsx?|swift|kt|rs|go|py|java|rb|php|c|cc|cpp|h|m|cs):\d+/,
  /^\s*(?:-->|= (?:note|help):|error(?:\[\w+\])?:|warning:)\s/,
  TOOL_PROGRESS_LINE,
  /^\s*[›❯✖✔❌]\s/,
  /^\s*(?:Get|Set|New|Remove|Add|Start|Stop|Restart|Test|Invoke|Import|Export|Select|Where|ForEach|Write|Out|Format|Measure|Sort|Copy|Move|Rename|Clear|Enable|Disable|Install|Uninstall|Update)-[A-Z]\w+/,
  /^\s*[\w.-]+(?:\.exe)?\s+\/[a-z][\w-]*\b/,
  /^\s*(?:\/\/|\/\*|\*\/)/,
  /^\s*[A-Za-z_$][\w$]*\s*:\s*["'[{\d].*,\s*(?:\/\/.*)?$/,
];

/**
 * Every code-line pattern but those of `UNMARKED_LINE_PATTERNS` needs one of these characters: a line
 * without any, as most lines of prose are, can match only those few.
 */
const LINE_MARKS = /[=(){}[\];:"<>/*$#%+!&|@\\›❯✖✔❌-]/;

/** The code-line patterns that a line without any of `LINE_MARKS` can match. */
const UNMARKED_LINE_PATTERNS: readonly RegExp[] = [KEYWORD_LINE, SQL_LINE, SHELL_COMMAND, ECHO_LINE, TOOL_PROGRESS_LINE];

export function isCodeLine(line: string): boolean {
  const patterns = LINE_MARKS.test(line) ? CODE_LINE_PATTERNS : UNMARKED_LINE_PATTERNS;
  return patterns.some((pattern) => pattern.test(line));
}

/** The non-blank lines of a text, each without trailing white space. */
function contentLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trimEnd())
    .filter((line) => line !== '');
}

function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** The share of counted lines that must be code lines. */
const CODE_LINE_SHARE = 0.4;

/** Whether the text is code: by single-line signs, JSON, a shell prompt, or 40 % code lines. */
export function looksLikeCode(text: string): boolean {
  const t = text.trim();
  if (t.length < 3) return false;
  if (!t.includes('\n')) return SINGLE_LINE_SIGNS.filter((sign) => sign.test(t)).length >= 2;
  if ((t.startsWith('[') || t.startsWith('{')) && parsesAsJson(t)) return true;
  return hasCodeLineShare(t);
}

/**
 * The line rule of `looksLikeCode` on a trimmed text of several lines: its first non-blank line is a
 * shell prompt, or at least 40 % of its non-blank lines that do not begin with "#" are code lines
 * (and at least one is). The lines are walked in place, and the walk stops as soon as the lines left
 * cannot change the answer: with `left` lines still unread, the share is reached whatever they hold
 * once matching >= 40 % of (counted + left), and missed whatever they hold once even all of them
 * matching would stay below it.
 */
function hasCodeLineShare(t: string): boolean {
  let left = 1;
  for (let at = t.indexOf('\n'); at !== -1; at = t.indexOf('\n', at + 1)) left += 1;
  let counted = 0;
  let matching = 0;
  let first = true;
  for (let start = 0; start <= t.length; ) {
    const newline = t.indexOf('\n', start);
    const end = newline === -1 ? t.length : newline;
    const line = t.slice(start, end).trimEnd();
    start = end + 1;
    left -= 1;
    if (line === '') continue;
    if (first && isShellPromptLine(line)) return true;
    first = false;
    if (line.trimStart().startsWith('#')) continue;
    counted += 1;
    if (isCodeLine(line)) matching += 1;
    if (matching > 0 && matching >= CODE_LINE_SHARE * (counted + left)) return true;
    if (matching + left < CODE_LINE_SHARE * (counted + left)) return false;
  }
  return matching > 0 && matching >= CODE_LINE_SHARE * counted;
}

/** A weaker test, enough to confirm a suggestion of kind code: one sign or one code line. */
export function looksLikeCodeLine(text: string): boolean {
  const t = text.trim();
  if (SHELL_COMMAND.test(t) || SINGLE_LINE_SIGNS.some((sign) => sign.test(t))) return true;
  return contentLines(t).some(isCodeLine);
}

/** Drops blank lines and lines beginning with "#" from the start of the text (the rest is not split). */
function withoutLeadingComments(text: string): string {
  for (let start = 0; start <= text.length; ) {
    const newline = text.indexOf('\n', start);
    const end = newline === -1 ? text.length : newline;
    const line = text.slice(start, end).trim();
    if (line !== '' && !line.startsWith('#')) return start === 0 ? text : text.slice(start);
    start = end + 1;
  }
  return '';
}

const SHELL_START =
  /^\s*(?:(?:sudo|ssh|npm|npx|pnpm|yarn|git|curl|wget|docker|kubectl|brew|cargo|cd)\s|export\s+\w+=)/;

const HTML_DOCTYPE_OR_VOID = /<!doctype html|<(?:br|hr|img|input|meta|link)\b[^<>]*\/?>/i;
const isWordChar = (c: string | undefined): boolean => c !== undefined && /\w/.test(c);

/**
 * Whether an element is opened and later closed, the same as
 * /<([a-z][\w-]*)\b[^<>]*>[\s\S]*?<\/\1\s*>/i.test(text) but in linear time: that expression
 * rescans the rest of the text for every opening tag that is never closed, which takes minutes on a
 * large log full of "<init>". Closing tags are indexed first; then each opening tag is checked
 * against the last closing tag of each name it can stand for.
 */
export function hasClosedHtmlElement(text: string): boolean {
  const lastClose = new Map<string, number>();
  for (const m of text.matchAll(/<\/([a-z][\w-]*)\s*>/gi)) {
    lastClose.set((m[1] ?? '').toLowerCase(), m.index);
  }
  if (lastClose.size === 0) return false;
  const bracket = /[<>]/g;
  for (const m of text.matchAll(/<([a-z][\w-]*)/gi)) {
    const name = m[1] ?? '';
    const nameEnd = m.index + 1 + name.length;
    // The tag ends at the first ">" unless a "<" comes first; the scan stops at the next tag.
    bracket.lastIndex = nameEnd;
    const end = bracket.exec(text);
    if (!end || end[0] !== '>') continue;
    const after = end.index + 1;
    // The name may stop early wherever a word boundary falls inside it ("<ab-c>" opens "ab" too).
    for (let length = 1; length <= name.length; length++) {
      const next = length < name.length ? name[length] : text[nameEnd];
      if (isWordChar(name[length - 1]) === isWordChar(next)) continue;
      const close = lastClose.get(name.slice(0, length).toLowerCase());
      if (close !== undefined && close >= after) return true;
    }
  }
  return false;
}

/**
 * Whether a line begins a CSS rule, the same as /^[.#]?[\w-]+\s*\{[^}]+\}/m.test(text) but in linear
 * time: the brace after a selector must be followed by its closing brace with something between.
 */
export function hasCssRule(text: string): boolean {
  let nextClose = -1;
  for (const m of text.matchAll(/^[.#]?[\w-]+\s*\{/gm)) {
    const open = m.index + m[0].length - 1;
    if (nextClose <= open) nextClose = text.indexOf('}', open + 1);
    if (nextClose < 0) return false;
    if (nextClose > open + 1) return true;
  }
  return false;
}

/** Language rules, in order; the first that matches names the language. */
const LANGUAGE_RULES: ReadonlyArray<readonly [string, (text: string) => boolean]> = [
  ['Shell', (t) => /^#!.*\b(?:ba|z|fi)?sh\b/.test(t)],
  ['Shell', (t) => SHELL_START.test(withoutLeadingComments(t))],
  ['Python', (t) => /\b(?:def|import|print|self)\b/.test(t) && /:\s*$/m.test(t)],
  // "\[]?" is a literal "[" and an optional "]": a typed list annotation such as ": string[]".
  ['TypeScript', (t) => /\b(?:interface|type\s+\w+\s*=|:\s*\w+\[]?)/.test(t)],
  ['JavaScript', (t) => /\b(?:const|let|=>|function|console\.)\b/.test(t)],
  ['SQL', (t) => /^\s*(?:SELECT|INSERT|UPDATE|DELETE|CREATE TABLE)\b/i.test(t)],
  ['JSON', (t) => /^\s*(?:\[|\{)[\s\S]*[\]}]\s*$/.test(t) && parsesAsJson(t)],
  ['Rust', (t) => /\bfn\s+\w+|\blet\s+mut\b|use\s+std::/.test(t)],
  ['Go', (t) => /\bfunc\s+\w+\s*\(|package\s+main\b/.test(t)],
  ['Java', (t) => /\bpublic\s+static\s+void\s+main|System\.out\.println/.test(t)],
  ['C#', (t) => /\busing\s+System;|Console\.WriteLine/.test(t)],
  ['Kotlin', (t) => /\bfun\s+main\s*\(|\bval\s+\w+\s*=/.test(t)],
  ['Swift', (t) => /\bfunc\s+\w+\s*\(|\blet\s+\w+\s*:\s*\w+/.test(t)],
  ['PHP', (t) => /^\s*<\?php|\$\w+\s*=/.test(t)],
  ['Ruby', (t) => /\bputs\s+|\bend\s*$/m.test(t)],
  ['HTML', (t) => HTML_DOCTYPE_OR_VOID.test(t) || hasClosedHtmlElement(t)],
  ['CSS', hasCssRule],
  ['YAML', (t) => /^[ \t]*(?:---[ \t]*)?(?:[\w"'-]+[ \t]*:|-\s)/m.test(t)],
];

/** The display name of the text's programming language, or undefined when none is recognised. */
export function detectCodeLanguage(text: string): string | undefined {
  return LANGUAGE_RULES.find(([, test]) => test(text))?.[0];
}
