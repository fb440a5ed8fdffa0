// What an automation link asks of the main window: the versioned reading first, then the older
// unversioned one, mapped onto the window's own actions. Links may navigate freely; everything else a
// link asks for is confirmed by the user before it runs.
import { readActivationLink } from '@vondo/core/automation/links';

export type LinkAction =
  | { readonly kind: 'search'; readonly query: string }
  | { readonly kind: 'clip' | 'collection'; readonly id: string }
  | { readonly kind: 'view'; readonly view: 'latest' | 'snippets' }
  | { readonly kind: 'settings' | 'pairing' | 'transfers' }
  | { readonly kind: 'copy'; readonly id?: string }
  | { readonly kind: 'action'; readonly action: 'pause' | 'resume' | 'paste-plain' | 'retry-sync' };

/** The action of a link, or null for a link that is unreadable, refused or unknown. */
export function parseMainAutomationUrl(url: string): LinkAction | null {
  const { action } = readActivationLink(url);
  if (action === null) return null;
  switch (action.kind) {
    case 'search':
      return { kind: 'search', query: action.query };
    case 'clip':
    case 'collection':
      return { kind: action.kind, id: action.id };
    case 'view':
      return action.view === 'settings' ? { kind: 'settings' } : { kind: 'view', view: action.view };
    case 'pairing':
    case 'transfers':
      return { kind: action.kind };
    case 'copy-latest':
      return { kind: 'copy' };
    case 'copy-clip':
      return { kind: 'copy', id: action.id };
    case 'pause':
    case 'resume':
    case 'paste-plain':
    case 'retry-sync':
      return { kind: 'action', action: action.kind };
    case 'save-clipboard':
      // The main window never reads the clipboard into the library for a link.
      return null;
  }
}

/** The same link text again within this time is the same request arriving by another road. */
export const LINK_REPEAT_MS = 750;

/**
 * The 750 ms rule: true when `url` may be handled now (and remembers the time), false when the same
 * text was handled less than `LINK_REPEAT_MS` ago.
 */
export function linkRepeatGate(now: () => number = Date.now): (url: string) => boolean {
  const handledAt = new Map<string, number>();
  return (url) => {
    const at = now();
    for (const [text, time] of handledAt) if (at - time >= LINK_REPEAT_MS) handledAt.delete(text);
    if (handledAt.has(url)) return false;
    handledAt.set(url, at);
    return true;
  };
}
