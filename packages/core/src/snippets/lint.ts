// The problems of a snippet's placeholders, shown while it is edited and reported on import.

import { inputField, isKnownPlaceholder, snippetTokens } from './grammar.ts';

export type SnippetProblemCode =
  | 'unknown-token'
  | 'repeated-cursor'
  | 'missing-field-label'
  | 'missing-variable-name'
  | 'undefined-variable'
  | 'unclosed';

export interface SnippetProblem {
  readonly code: SnippetProblemCode;
  readonly severity: 'warning' | 'error';
  readonly message: string;
  /** The token's character range. */
  readonly start: number;
  readonly end: number;
}

/** The problems sorted by where they start. Variables are checked only when given. */
export function lintSnippet(text: string, variables?: Readonly<Record<string, string>>): SnippetProblem[] {
  const problems: SnippetProblem[] = [];
  const add = (code: SnippetProblemCode, severity: 'warning' | 'error', message: string, start: number, end: number): void => {
    problems.push({ code, severity, message, start, end });
  };
  let cursors = 0;
  for (const token of snippetTokens(text)) {
    const { start, end } = token;
    if (!isKnownPlaceholder(token.key)) {
      if (token.argument !== undefined) {
        add('unknown-token', 'warning', `“${token.name}” isn't a placeholder, so this token will paste exactly as written.`, start, end);
      }
      continue;
    }
    if (token.key === 'cursor') {
      cursors += 1;
      if (cursors === 2) add('repeated-cursor', 'warning', 'Only the first cursor token places the caret; the rest are removed on paste.', start, end);
    } else if (token.key === 'input') {
      if (inputField(token.argument).label === '') {
        add('missing-field-label', 'error', 'A fill-in field needs a label, like input:Name. Otherwise there is nothing to ask for.', start, end);
      }
    } else if (token.key === 'variable') {
      const name = (token.argument ?? '').trim();
      if (name === '') add('missing-variable-name', 'error', 'A variable needs a name, like variable:company.', start, end);
      else if (variables !== undefined && !Object.hasOwn(variables, name)) {
        add('undefined-variable', 'error', `No value is set for “${name}”, so this variable will paste as written.`, start, end);
      }
    }
  }
  const starts = new Set(problems.map((problem) => problem.start));
  for (let open = text.indexOf('{{'); open >= 0; open = text.indexOf('{{', open + 1)) {
    const close = text.indexOf('}}', open + 2);
    const nextOpen = text.indexOf('{{', open + 1);
    const closed = close >= 0 && (nextOpen < 0 || nextOpen >= close);
    if (!closed && !starts.has(open)) add('unclosed', 'error', 'This placeholder is never closed.', open, open + 2);
  }
  return problems.sort((a, b) => a.start - b.start);
}
