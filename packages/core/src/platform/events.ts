// Names of the events between the back end and the windows, and between windows. An event name is
// an area, "://" and a name; window-local DOM events are "vondo:" and a name.

/** DOM event on `window` whose `detail` is a sentence about a failed native operation. */
export const NATIVE_ERROR_EVENT = 'vondo:native-error';

/** Events the back end emits, to every window or to one window by label. */
export const BACK_END_EVENTS = {
  clipboardChanged: 'clipboard://changed',
  quitRequested: 'app://quit-requested',
  captureChanged: 'capture://changed',
  cliKeyRequest: 'cli://key-request',
  pasteStackChanged: 'paste-stack://changed',
  stripInteractive: 'strip://interactive',
  stripHidden: 'strip://hidden',
  hud: 'vondo://hud',
  hudDismiss: 'vondo://hud-dismiss',
  hudHover: 'vondo://hud-hover',
  hudAction: 'vondo://hud-action',
  presented: 'vondo://presented',
  libraryChange: 'vondo://library-change',
  windowShown: 'navigate://window-shown',
  openSettings: 'navigate://settings',
  openUpdates: 'navigate://updates',
  openLibrary: 'navigate://library',
  openClip: 'navigate://clip',
  createClip: 'hotkey://create-clip',
  pastePlain: 'hotkey://paste-plain',
  startStack: 'hotkey://start-stack',
  pasteIndex: 'hotkey://paste-index',
  activationPending: 'activation://pending',
  deepLinkNewUrl: 'deep-link://new-url',
  keyringUnlocked: 'keyring://unlocked',
  capabilitiesChanged: 'platform://capabilities-changed',
  updaterState: 'updater://state',
  aiModelProgress: 'ai-model://progress',
  llmModelProgress: 'llm-model://progress',
  llmEvent: 'llm://event',
  peer: 'p2p://peer',
  peerLost: 'p2p://peer-lost',
  p2pDiagnostic: 'p2p://diagnostic',
  transfer: 'transfer://event',
  mcpMessage: 'mcp://message',
  mcpClose: 'mcp://close',
} as const;

/** Events windows send to every window; each payload with an `origin` names the sending window. */
export const WINDOW_EVENTS = {
  libraryChange: 'vondo://library-change',
  settings: 'vondo://settings',
  devices: 'vondo://devices',
  blobArrived: 'vondo://blob-arrived',
  blobsRekeyed: 'vondo://blobs-rekeyed',
  groupKeyChanged: 'vondo://group-key-changed',
  stack: 'vondo://stack',
  syncStatus: 'vondo://sync-status',
  syncStatusRequest: 'vondo://sync-status-request',
  captureProgress: 'vondo://capture-progress',
} as const;

/** Events windows listen for that nothing emits on Linux. */
export const UNSENT_EVENTS = {
  explorerPending: 'explorer://pending',
  intentPending: 'intent://pending',
  appleLlmEvent: 'apple-llm://event',
  hudFallback: 'vondo://hud-fallback',
} as const;

export type BackEndEvent = (typeof BACK_END_EVENTS)[keyof typeof BACK_END_EVENTS];
export type WindowEvent = (typeof WINDOW_EVENTS)[keyof typeof WINDOW_EVENTS];

/**
 * Whether an event message came from the back end rather than from a window. The shell names the
 * emitting window in `sender` (from the window the call came from, never from the page) and gives the
 * back end's events no sender; it also refuses the back end's event names to every page, so this is
 * the receiving side's own check for events whose effects matter.
 */
export function fromBackEnd(message: object): boolean {
  return eventSender(message) === null;
}

/** The `sender` of an event message: a window label, or null for the back end. */
export function eventSender(message: object): unknown {
  return (message as { sender?: unknown }).sender ?? null;
}

/**
 * Whether a window-to-window payload came from the window labelled `ownLabel`; such events are
 * ignored by their sender. A payload without an `origin` (or from the local endpoint, "cli") is never
 * the window's own.
 */
export function isOwnEvent(payload: unknown, ownLabel: string): boolean {
  return (
    typeof payload === 'object' &&
    payload !== null &&
    (payload as { origin?: unknown }).origin === ownLabel
  );
}
