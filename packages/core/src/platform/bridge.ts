// `desktopBridge`: the desktop features of the back end, grouped by area. Every member goes through
// `callNative` (or `listenNative` for events), so in a plain browser each answers its preview value.
import { callNative, listenNative } from './native.ts';
import { BACK_END_EVENTS, UNSENT_EVENTS, WINDOW_EVENTS } from './events.ts';
import { authenticateSensitive, copyClip, onPasteStackProgress, pasteClip, pasteStack } from './paste.ts';
import type { PasteStackProgress } from './paste.ts';
import { invoke, isDesktopShell } from '../transport/shell.ts';
import { ABSENT_FILE, fileInspectionOf } from './file-inspection.ts';
import type { FileInspection } from './file-inspection.ts';
import type { InstalledApp } from '../capture/ignore-types.ts';

/**
 * What `files.preview` answers for a program or a launcher (a file that could run code when opened):
 * the window asks the user, and opens it only with `confirmed`.
 */
export const OPEN_NEEDS_CONFIRMATION = 'needsConfirmation';
export type FileOpenAnswer = boolean | typeof OPEN_NEEDS_CONFIRMATION;

export interface CaptureState {
  readonly paused: boolean;
  readonly pausedForMinutes: number | null;
  readonly clipboardAccess: 'granted' | 'revoked';
  readonly monitorStalled: boolean;
  readonly lastCaptureAt: number | null;
  readonly currentSourceApp: string | null;
  readonly ignoredReason: string | null;
  readonly pausedReason: 'manual' | 'timer' | null;
}

export const IDLE_CAPTURE_STATE: CaptureState = {
  paused: false,
  pausedForMinutes: null,
  clipboardAccess: 'granted',
  monitorStalled: false,
  lastCaptureAt: null,
  currentSourceApp: null,
  ignoredReason: null,
  pausedReason: null,
};

/** A file action the desktop handed over (a file manager's "save to Vondo" and the like). */
export interface ExplorerRequest {
  readonly id: string;
  readonly kind: string;
  readonly payload: string;
}

export interface LibraryTarget {
  readonly collectionId?: string | null;
  readonly search?: boolean | null;
  readonly stack?: boolean | null;
}

export interface PlatformCapability {
  readonly available: boolean;
  readonly status: 'available' | 'degraded' | 'unavailable';
  readonly tested: boolean;
  readonly backend: string;
  readonly detail: string;
}

const previewCapability = (detail: string): PlatformCapability => ({
  available: false,
  status: 'unavailable',
  tested: false,
  backend: 'browser preview',
  detail,
});

const BROWSER_ONLY = 'Unavailable in browser preview.';
const LINUX_ONLY = 'Linux-only and unavailable in browser preview.';

export const PREVIEW_CAPABILITIES = {
  platform: 'browser',
  sessionType: 'preview',
  desktop: null,
  tier: 'preview',
  globalHotkey: previewCapability(BROWSER_ONLY),
  activeAppDetection: previewCapability(BROWSER_ONLY),
  clipboardMonitoring: previewCapability(BROWSER_ONLY),
  syntheticPaste: previewCapability(BROWSER_ONLY),
  portals: previewCapability(LINUX_ONLY),
  portalFileChooser: previewCapability(LINUX_ONLY),
  portalBackground: previewCapability(LINUX_ONLY),
  portalNotifications: previewCapability(LINUX_ONLY),
  portalGlobalShortcuts: previewCapability(LINUX_ONLY),
  cliFallback: previewCapability('Start the desktop app to expose the local CLI endpoint.'),
  tray: previewCapability('The desktop app reports whether a tray is available.'),
  guidance: ['Open the desktop app to see which desktop features this computer supports.'],
} as const;

export const PREVIEW_INSTALLED_APPS: readonly InstalledApp[] = [
  { name: 'Text Editor', identifier: 'org.gnome.TextEditor' },
  { name: 'Terminal', identifier: 'org.gnome.Terminal' },
  { name: 'Files', identifier: 'org.gnome.Nautilus' },
];

const PASTE_STACK_IDLE: PasteStackProgress = {
  remaining: 0,
  total: 0,
  active: false,
  paused: false,
  currentIndex: 0,
  targetChanged: false,
};

const call = <T = void>(command: string, args: Record<string, unknown> = {}, preview?: T): Promise<T> =>
  callNative(command, args, preview as T);
const on =
  (event: string) =>
  <T = unknown>(handler: (payload: T) => void): (() => void) =>
    listenNative(event, handler);

async function copyText(text: string): Promise<void> {
  if (isDesktopShell()) {
    await call('copy_text', { text, html: null });
    return;
  }
  await navigator.clipboard.writeText(text);
}

const getCaptureState = (): Promise<CaptureState> => call('get_capture_state', {}, IDLE_CAPTURE_STATE);

function pausedPreview(paused: boolean, minutes: number | null | undefined): CaptureState {
  const timed = minutes !== undefined && minutes !== null;
  return {
    ...IDLE_CAPTURE_STATE,
    paused,
    pausedForMinutes: timed ? minutes : null,
    pausedReason: paused ? (timed ? 'timer' : 'manual') : null,
  };
}

async function notify(kind: string, title: string, body: string): Promise<boolean> {
  try {
    return await call('show_notification', { kind, title, body }, false);
  } catch {
    return false;
  }
}

export const desktopBridge = {
  clipboard: {
    paste: pasteClip,
    copy: copyClip,
    copyText,
    targetApp: () => call<string | null>('paste_target_app', {}, null),
    pasteStack,
    cancelPasteStack: () => call('cancel_paste_stack'),
    pausePasteStack: (paused: boolean) => call('pause_paste_stack', { paused }),
    skipPasteStack: () => call('skip_paste_stack'),
    repeatPasteStack: () => call('repeat_paste_stack'),
    resetPasteStack: () => call('reset_paste_stack'),
    getPasteStackProgress: () => call<PasteStackProgress>('get_paste_stack_progress', {}, PASTE_STACK_IDLE),
    onPasteStackProgress,
  },
  hotkey: {
    registerSummon: (accelerator: string) => call('register_summon_hotkey', { accelerator }, accelerator),
    registerPastePlain: (accelerator: string) => call('register_paste_plain_hotkey', { accelerator }, accelerator),
    registerCreateClip: (accelerator: string) => call('register_create_clip_hotkey', { accelerator }, accelerator),
    registerStartStack: (accelerator: string) => call('register_start_stack_hotkey', { accelerator }, accelerator),
    gnomeStripShortcut: () =>
      call<{ offered: boolean; installed: string | null }>('gnome_strip_shortcut', {}, { offered: false, installed: null }),
    installGnomeStripShortcut: (accelerator: string) =>
      call('install_gnome_strip_shortcut', { accelerator }, accelerator),
    removeGnomeStripShortcut: () => call('remove_gnome_strip_shortcut'),
    typesCharacter: (accelerator: string) => call('hotkey_types_character', { accelerator }, false),
    bound: () => call<Record<string, string> | null>('bound_hotkeys', {}, null),
    setSuspended: (suspended: boolean) => call('set_global_hotkeys_suspended', { suspended }),
    onPastePlain: on(BACK_END_EVENTS.pastePlain),
    onPasteIndex: on(BACK_END_EVENTS.pasteIndex) as (handler: (index: number) => void) => () => void,
    onCreateClip: on(BACK_END_EVENTS.createClip),
    onStartStack: on(BACK_END_EVENTS.startStack),
    showStrip: () => call('show_paste_strip'),
    hideStrip: () => call('hide_paste_strip'),
  },
  tray: {
    setBadge: (state: string) => call('set_tray_badge', { state }),
    openMainWindow: () => call('open_main_window'),
    openNewClip: () => call('open_new_clip'),
    openSettings: () => call('open_settings'),
    openUpdates: () => call('open_updates'),
    quit: () => call('quit_app'),
    openLibrary: (target: LibraryTarget = {}) => call('open_library', { target }),
    onOpenSettings: on(BACK_END_EVENTS.openSettings),
    onWindowShown: on(BACK_END_EVENTS.windowShown),
    onOpenUpdates: on(BACK_END_EVENTS.openUpdates) as (handler: (check: boolean) => void) => () => void,
    onOpenLibrary: on(BACK_END_EVENTS.openLibrary) as (handler: (target: LibraryTarget) => void) => () => void,
    onOpenClip: on(BACK_END_EVENTS.openClip) as (handler: (clipId: string) => void) => () => void,
  },
  capture: {
    getState: getCaptureState,
    setPaused: (paused: boolean, minutes?: number | null) =>
      call('set_capture_paused', { paused, minutes: minutes ?? null }, pausedPreview(paused, minutes)),
    reportOutcome: (sourceApp?: string | null, ignoredReason?: string | null) =>
      call(
        'report_capture_outcome',
        { sourceApp: sourceApp ?? null, ignoredReason: ignoredReason ?? null },
        {
          ...IDLE_CAPTURE_STATE,
          lastCaptureAt: ignoredReason ? null : Date.now(),
          currentSourceApp: sourceApp ?? null,
          ignoredReason: ignoredReason ?? null,
        } as CaptureState,
      ),
    restartMonitor: () => call('restart_clipboard_monitor', {}, IDLE_CAPTURE_STATE),
    /** Any `capture://changed` reads the state again; the event's own payload is not used. */
    onStateChanged: (handler: (state: CaptureState) => void) =>
      listenNative(BACK_END_EVENTS.captureChanged, () => {
        getCaptureState().then(handler, () => undefined);
      }),
    onProgress: on(WINDOW_EVENTS.captureProgress) as (
      handler: (progress: { phase: string; queued: number }) => void,
    ) => () => void,
  },
  autostart: {
    isEnabled: () => call('get_autostart', {}, true),
    setEnabled: (enabled: boolean) => call('set_autostart', { enabled }, enabled),
  },
  notifications: {
    syncError: (body = 'Vondo could not sync your latest changes.') =>
      notify('syncError', 'Vondo sync needs attention', body),
    pairingRequest: () =>
      notify('pairingRequest', 'Vondo pairing request', 'A device is requesting approval. Open Vondo to review it.'),
  },
  deepLink: {
    /** The links the program was started with (the latest handed over since), or null. */
    getCurrent: () => call<readonly string[] | null>('plugin:deep-link|get_current', {}, null),
    onNewUrl: on(BACK_END_EVENTS.deepLinkNewUrl) as (handler: (urls: readonly string[]) => void) => () => void,
  },
  files: {
    inspect: async (path: string): Promise<FileInspection> => fileInspectionOf(await call<unknown>('inspect_file', { path }, ABSENT_FILE)),
    reveal: (path: string) => call('reveal_file', { path }, false),
    preview: (path: string, options: { readonly confirmed?: boolean } = {}) =>
      call<FileOpenAnswer>('quick_look_file', options.confirmed === true ? { path, confirmed: true } : { path }, false),
  },
  platform: {
    installedApps: () => call<readonly InstalledApp[]>('installed_apps', {}, PREVIEW_INSTALLED_APPS),
    appIcon: (sourceApp: string) => call<string | null>('app_icon', { sourceApp }, null),
    otherDistribution: () => call<string | null>('other_vondo_installed', {}, null),
    capabilities: () => call<Record<string, unknown>>('platform_capabilities', {}, PREVIEW_CAPABILITIES),
    /** The capability report changed (the shortcuts were bound another way): read it again. */
    onCapabilitiesChanged: on(BACK_END_EVENTS.capabilitiesChanged),
    authenticateSensitive,
    sensitiveAuthUnavailable: () => call<string | null>('sensitive_auth_unavailable', {}, null),
    lanFirewallBlocked: () => call<readonly string[]>('lan_firewall_blocked', {}, []),
    openNetworkSettings: () => call('open_network_settings', {}, false),
    accessibilityGranted: () => call('accessibility_status', {}, true),
    requestAccessibility: () => call('request_accessibility', {}, true),
    openAccessibilitySettings: () => call('open_accessibility_settings'),
    updateSpotlight: (enabled: boolean, clips: readonly unknown[]) =>
      call('update_spotlight', { enabled, clips }, false),
    publishHandoff: (id: string, kind: string) => call('publish_handoff', { id, kind }, false),
    listMacIntentRequests: () => call<readonly unknown[]>('list_mac_intent_requests', {}, []),
    acknowledgeMacIntentRequest: (file: string) => call('acknowledge_mac_intent_request', { file }, false),
    onPendingMacIntent: on(UNSENT_EVENTS.intentPending),
    takePendingActivations: () => call<readonly string[]>('take_pending_activations', {}, []),
    onActivationPending: on(BACK_END_EVENTS.activationPending),
    takePendingExplorerRequests: () => call<readonly ExplorerRequest[]>('take_pending_explorer_requests', {}, []),
    onExplorerPending: on(UNSENT_EVENTS.explorerPending),
    setWindowsCaptionRegions: (regions: readonly unknown[]) => call('set_windows_caption_regions', { regions }, false),
    windowsShellCapabilities: () =>
      call('windows_shell_capabilities', {}, {
        captionHitTesting: false,
        snapLayouts: false,
        systemBackdrop: false,
        packageIdentity: false,
      }),
  },
} as const;

/**
 * Opens an address with the desktop's default handler; in a plain browser, in a new tab.
 * Only the address is passed on, never a command built from it.
 */
export async function openUrl(url: string): Promise<void> {
  if (isDesktopShell()) {
    await invoke('plugin:opener|open_url', { url });
    return;
  }
  if (typeof window !== 'undefined') window.open(url, '_blank', 'noopener,noreferrer');
}

