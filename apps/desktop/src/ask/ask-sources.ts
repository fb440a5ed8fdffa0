// What the ask panel hands the local model: the clips packed into one source text under a fixed budget,
// each behind a "[SOURCE id]" header the answer must cite, the instruction of each mode, and the warning
// shown when clips were left out or cut short.
//
// Lengths are UTF-16 code units, as `String.length` counts them.

/** The source text's budget, headers and separators included. */
export const ASK_SOURCE_BUDGET = 5_500;
const SEPARATOR = '\n\n';

export type AskMode = 'summarize' | 'compare' | 'extract' | 'ask';
export const ASK_MODES: readonly AskMode[] = ['summarize', 'compare', 'extract', 'ask'];

/** A clip as the panel reads it; `body` only when its text is loaded. */
export interface AskSource {
  readonly id: string;
  readonly title: string;
  readonly body?: string | undefined;
  readonly preview: string;
}

export interface PackedSources {
  readonly text: string;
  readonly included: readonly AskSource[];
  readonly dropped: readonly AskSource[];
  /** Included, but only their beginning. */
  readonly truncated: readonly AskSource[];
}

/**
 * Packs the clips in order. A block is its header ("[SOURCE id]", "Title: …") and the body (else the
 * preview); blocks after the first cost a blank line. A block that does not fit is left out, so later
 * smaller ones may still fit, except the very first, which is cut to the room left.
 */
export function packAskSources(clips: readonly AskSource[], budget = ASK_SOURCE_BUDGET): PackedSources {
  const blocks: string[] = [];
  const included: AskSource[] = [];
  const dropped: AskSource[] = [];
  const truncated: AskSource[] = [];
  let used = 0;
  for (const clip of clips) {
    const header = `[SOURCE ${clip.id}]\nTitle: ${clip.title}\n`;
    const content = clip.body ?? clip.preview;
    const separator = included.length > 0 ? SEPARATOR.length : 0;
    const room = budget - used - separator - header.length;
    if (content.length <= room) {
      blocks.push(header + content);
      included.push(clip);
      used += separator + header.length + content.length;
    } else if (included.length === 0 && room > 0) {
      blocks.push(header + content.slice(0, room));
      included.push(clip);
      truncated.push(clip);
      used = budget;
    } else {
      dropped.push(clip);
    }
  }
  return { text: blocks.join(SEPARATOR), included, dropped, truncated };
}

const CITATION_RULE = 'Cite every claim with the exact [SOURCE id] marker from the data. Never cite a source that does not support the claim.';

/** The instruction given to the model for a mode; `ask` takes the trimmed question. */
export function askPrompt(mode: AskMode, question = ''): string {
  switch (mode) {
    case 'summarize':
      return `Summarize the supplied clips as a concise overview. ${CITATION_RULE}`;
    case 'compare':
      return `Compare agreements, differences, and conflicts across the supplied clips. ${CITATION_RULE}`;
    case 'extract':
      return `Extract concrete facts, decisions, dates, people, URLs, and action items from the supplied clips. ${CITATION_RULE}`;
    case 'ask':
      return `Answer only this question about the supplied clips: ${question.trim()} ${CITATION_RULE} If the clips do not answer it, say so.`;
  }
}

/** The line saying what the answer leaves out; empty when every clip went in whole. */
export function packingWarning(packed: Pick<PackedSources, 'dropped' | 'truncated'>): string {
  const dropped = packed.dropped.length;
  const cut = packed.truncated.length;
  if (dropped === 0 && cut === 0) return '';
  let text = '';
  if (dropped > 0) text += `${dropped} ${dropped === 1 ? 'clip' : 'clips'} didn't fit and ${dropped === 1 ? 'was' : 'were'} left out. `;
  if (cut > 0) text += `${cut} clip${cut === 1 ? ' was' : 's were'} too long and got cut short. `;
  return `${text}Results cover only the clips listed above.`;
}

/** A mode's name as its run button shows it. */
export const askModeName = (mode: AskMode): string => mode.charAt(0).toUpperCase() + mode.slice(1);

/** The label of a mode's button. */
export const askModeLabel = (mode: AskMode): string => (mode === 'ask' ? 'Ask selected' : askModeName(mode));
