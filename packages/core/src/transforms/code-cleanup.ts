// Code clean-up transforms: indentation, tabs, code fences, terminal colours and shell prompts.
// Pure; undefined means "does not apply".

/** The smallest indentation of the non-blank lines, removed from every line. */
export function dedent(text: string): string | undefined {
  const lines = text.split('\n');
  let smallest = Infinity;
  for (const line of lines) {
    if (line.trim() === '') continue;
    smallest = Math.min(smallest, /^[ \t]*/.exec(line)?.[0].length ?? 0);
  }
  if (!Number.isFinite(smallest) || smallest === 0) return undefined;
  // A blank line may be shorter than the indentation; it loses only its own blanks.
  const indentation = new RegExp(`^[ \\t]{0,${smallest}}`);
  return lines.map((line) => line.replace(indentation, '')).join('\n');
}

export function tabsToSpaces(text: string): string | undefined {
  return text.includes('\t') ? text.replace(/\t/g, '  ') : undefined;
}

/** Leading spaces in pairs become tabs; an odd space stays. */
export function spacesToTabs(text: string): string | undefined {
  if (!/^ {2,}/m.test(text)) return undefined;
  return text.replace(/^ +/gm, (run) => '\t'.repeat(Math.floor(run.length / 2)) + ' '.repeat(run.length % 2));
}

export function wrapCodeFence(text: string): string | undefined {
  const input = text.trim();
  if (input === '' || input.startsWith('```')) return undefined;
  return `\`\`\`\n${input}\n\`\`\``;
}

// eslint-disable-next-line no-control-regex -- ESC starts every terminal escape sequence
const ANSI_SEQUENCE = /\u001b\[[\d;?]*[ -/]*[@-~]/g;

export function stripAnsi(text: string): string | undefined {
  const stripped = text.replace(ANSI_SEQUENCE, '');
  return stripped.length === text.length ? undefined : stripped;
}

/** A shell prompt ("$ ", "% ", "> ", "❯ ") or a line number ("12:", "12" and a tab or two spaces). */
const PROMPT = /^(?:[ \t]*[$%>❯][ \t]+|[ \t]*\d+(?::|\t| {2,})[ \t]*)/;

export function stripShellPrompt(text: string): string | undefined {
  const lines = text.split('\n');
  if (!lines.some((line) => line.trim() !== '' && PROMPT.test(line))) return undefined;
  return lines.map((line) => line.replace(PROMPT, '')).join('\n');
}
