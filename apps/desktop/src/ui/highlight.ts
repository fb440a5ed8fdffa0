// Syntax highlighting for code views: the languages the kit highlights, the reading of a clip's
// language, and the split of highlighted markup into lines that each stand on their own.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import css from 'highlight.js/lib/languages/css';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import php from 'highlight.js/lib/languages/php';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

/** A longer text is shown plain. */
export const HIGHLIGHT_LIMIT = 100_000;

const LANGUAGES = { bash, cpp, csharp, css, go, java, javascript, json, kotlin, php, python, ruby, rust, sql, swift, typescript, xml, yaml };
export const HIGHLIGHTED_LANGUAGES: readonly string[] = Object.keys(LANGUAGES);

for (const [name, language] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, language);

const ALIASES: Readonly<Record<string, string>> = { shell: 'bash', html: 'xml', 'c#': 'csharp', 'c++': 'cpp' };

/** The highlighter's name for a clip's language; undefined when it is missing or not highlighted here. */
export function highlightLanguage(language: string | undefined): string | undefined {
  const key = (language ?? '').trim().toLowerCase();
  const name = ALIASES[key] ?? key;
  return HIGHLIGHTED_LANGUAGES.includes(name) ? name : undefined;
}

/**
 * The highlighted markup of a code text (the highlighter escapes the text itself), or undefined when
 * the text is too long or highlighting failed: the caller then shows it plain. A missing or unknown
 * language is detected among the highlighted ones.
 */
export function highlightCode(code: string, language: string | undefined): string | undefined {
  if (code.length > HIGHLIGHT_LIMIT) return undefined;
  try {
    const name = highlightLanguage(language);
    return name === undefined ? hljs.highlightAuto(code, HIGHLIGHTED_LANGUAGES as string[]).value : hljs.highlight(code, { language: name, ignoreIllegals: true }).value;
  } catch {
    return undefined;
  }
}

const TAG = /<span[^>]*>|<\/span>/gu;

/**
 * Splits highlighted markup at its line breaks so that every line is well formed: the spans still open
 * at a break are closed at its end and opened again at the start of the next line.
 */
export function splitHighlightedLines(markup: string): string[] {
  const lines: string[] = [];
  const open: string[] = [];
  let line = '';
  let at = 0;
  const text = (chunk: string) => {
    const pieces = chunk.split('\n');
    pieces.forEach((piece, index) => {
      if (index > 0) {
        lines.push(line + '</span>'.repeat(open.length));
        line = open.join('');
      }
      line += piece;
    });
  };
  for (const match of markup.matchAll(TAG)) {
    text(markup.slice(at, match.index));
    if (match[0] === '</span>') open.pop();
    else open.push(match[0]);
    line += match[0];
    at = match.index + match[0].length;
  }
  text(markup.slice(at));
  lines.push(line);
  return lines;
}
