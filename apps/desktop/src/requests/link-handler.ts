// How the main window acts on an automation link, and the roads by which links reach it: the queue of
// activations the back end keeps (read at start, on focus and on `activation://pending`) and the
// deep-link extension (the links the program started with, then each later one). One link arriving by
// two roads acts once, by the 750 ms rule.
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { LinkConfirmation } from './link-confirmations.ts';
import { linkRepeatGate, parseMainAutomationUrl } from './link-actions.ts';

export const CLIP_NOT_AVAILABLE = 'That clip is not available';
export const LATEST_CONCEALED = 'Latest clip is concealed';

export interface LinkHandlerHost {
  closeSettings(): void;
  /** Shows the whole library. */
  showAll(): void;
  showSnippets(): void;
  /** Closes the detail and shows the collection. */
  showCollection(id: string): void;
  /** Closes the detail and shows the file transfers. */
  showTransfers(): void;
  openClip(id: string): void;
  /** Opens the settings on "General". */
  openSettings(): void;
  openPairing(): void;
  /** Puts the query in the search field on the next frame. */
  focusSearch(query: string): void;
  findClip(id: string): Promise<ClipItem | undefined>;
  latest(): ClipItem | undefined;
  ask(confirmation: LinkConfirmation): void;
  notice(text: string): void;
}

/** `handleAutomationUrl`: reads one link and acts on it; anything it cannot read is ignored quietly. */
export function automationLinkHandler(host: LinkHandlerHost, now: () => number = Date.now): (url: string) => Promise<void> {
  const fresh = linkRepeatGate(now);
  return async (url) => {
    if (!fresh(url)) return;
    const action = parseMainAutomationUrl(url);
    if (action === null) return;
    host.closeSettings();
    switch (action.kind) {
      case 'search':
        host.showAll();
        host.focusSearch(action.query);
        return;
      case 'clip':
        host.showAll();
        host.openClip(action.id);
        return;
      case 'collection':
        host.showCollection(action.id);
        return;
      case 'view':
        if (action.view === 'snippets') {
          host.showSnippets();
          return;
        }
        host.showAll();
        {
          const newest = host.latest();
          if (newest !== undefined) host.openClip(newest.id);
        }
        return;
      case 'settings':
        host.openSettings();
        return;
      case 'pairing':
        host.openPairing();
        return;
      case 'transfers':
        host.showTransfers();
        return;
      case 'copy': {
        const clip = action.id === undefined ? host.latest() : await host.findClip(action.id).catch(() => undefined);
        if (clip === undefined || clip.concealed === true) host.notice(CLIP_NOT_AVAILABLE);
        else host.ask({ kind: 'copy', clip });
        return;
      }
      case 'action':
        switch (action.action) {
          case 'pause':
          case 'resume':
            host.ask({ kind: 'capture', paused: action.action === 'pause' });
            return;
          case 'retry-sync':
            host.ask({ kind: 'sync' });
            return;
          case 'paste-plain': {
            const newest = host.latest();
            if (newest === undefined) return;
            if (newest.concealed === true) host.notice(LATEST_CONCEALED);
            else host.ask({ kind: 'paste', clip: newest });
            return;
          }
        }
    }
  };
}

/** The roads links arrive by. */
export interface LinkRoads {
  takePendingActivations(): Promise<readonly string[]>;
  /** The links the program was started with, as the deep-link extension reports them. */
  currentDeepLinks(): Promise<readonly string[] | null>;
  onDeepLink(handler: (urls: readonly string[]) => void): () => void;
  onActivationPending(handler: () => void): () => void;
  onFocus(handler: () => void): () => void;
}

/**
 * Listens on every road and hands each link to `handle`, in the order each road gives them. A queue
 * that fails to answer is tried again on the next focus or event. Answers the function that stops it.
 */
export function listenForLinks(roads: LinkRoads, handle: (url: string) => Promise<void>): () => void {
  let live = true;
  // One link at a time, in arrival order, whatever road it took.
  let chain = Promise.resolve();
  const handleAll = (urls: readonly string[] | null | undefined) => {
    if (!live || !Array.isArray(urls)) return;
    for (const url of urls) {
      if (typeof url !== 'string') continue;
      chain = chain.then(() => (live ? handle(url) : undefined)).catch(() => undefined);
    }
  };
  const takePending = () => roads.takePendingActivations().then(handleAll, () => undefined);
  const stops = [
    roads.onDeepLink((urls) => handleAll(urls)),
    roads.onActivationPending(() => void takePending()),
    roads.onFocus(() => void takePending()),
  ];
  void takePending()
    .then(() => roads.currentDeepLinks())
    .then(handleAll, () => undefined);
  return () => {
    live = false;
    for (const stop of stops) stop();
  };
}
