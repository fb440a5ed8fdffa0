// Requests from outside the page, as the main window hears them: automation links (asking first when a
// link would do more than navigate), file actions handed over by the desktop, the global shortcuts'
// registration and the paste-plain shortcut, file offers from paired devices, sync-failure
// notifications and the one-time seeding of the ignore rules. Everything here listens only inside the
// desktop shell.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { logCapture } from '@vondo/core/log/log';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { showHud } from '@vondo/core/platform/hud';
import { setTransferAutoAccept, transferDefaultDirectory } from '@vondo/core/transfer/contract';
import type { Transfer, TransferManager } from '@vondo/core/transfer/contract';
import { invoke, isDesktopShell } from '@vondo/core/transport/shell';
import { clipRepo } from '../library/clip-repo.ts';
import { useDevices, useLibraryStatus, useSettings } from '../library/useLibrary.ts';
import { FileOfferDialog } from '../transfers/FileOfferDialog.tsx';
import { offerToShow } from '../transfers/file-offers.ts';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { CliKeyRequest } from './CliKeyRequest.tsx';
import { explorerRequestRunner } from './explorer-requests.ts';
import { HOTKEY_SETTINGS, pasteLatestPlain, registerGlobalShortcuts } from './global-shortcuts.ts';
import type { HotkeyRegistrar, HotkeySetting } from './global-shortcuts.ts';
import { confirmationText, runConfirmed } from './link-confirmations.ts';
import type { LinkConfirmation } from './link-confirmations.ts';
import { automationLinkHandler, listenForLinks } from './link-handler.ts';
import type { LinkHandlerHost } from './link-handler.ts';
import { syncFailureNotifier } from './sync-notices.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

/** What the main window lets outside requests do to it: a link's moves, and pasting and copying a clip. */
export interface WindowNavigation extends Omit<LinkHandlerHost, 'findClip' | 'latest' | 'ask'> {
  /** Pastes as plain text into the app behind; false when the user cancelled a fill-in. */
  paste(clip: ClipItem): Promise<boolean>;
  copy(clip: ClipItem): Promise<void>;
}

const REGISTRARS: Readonly<Record<HotkeySetting, (accelerator: string) => Promise<string>>> = {
  hotkey: (accelerator) => desktopBridge.hotkey.registerSummon(accelerator),
  pastePlainHotkey: (accelerator) => desktopBridge.hotkey.registerPastePlain(accelerator),
  createClipHotkey: (accelerator) => desktopBridge.hotkey.registerCreateClip(accelerator),
  startStackHotkey: (accelerator) => desktopBridge.hotkey.registerStartStack(accelerator),
};
const register: HotkeyRegistrar = (setting, accelerator) => REGISTRARS[setting](accelerator);

const onFocus = (handler: () => void) => {
  window.addEventListener('focus', handler);
  return () => window.removeEventListener('focus', handler);
};

export function ExternalRequests({
  navigation,
  loaded,
  transfers,
  transferManager,
}: {
  navigation: WindowNavigation;
  /** Whether the library has left its initial loading state. */
  loaded: boolean;
  transfers: readonly Transfer[];
  transferManager: TransferManager;
}) {
  const settings = useSettings();
  const devices = useDevices();
  const syncStatus = useLibraryStatus();
  const desktop = isDesktopShell();
  const nav = useRef(navigation);
  useEffect(() => {
    nav.current = navigation;
  }, [navigation]);

  // Automation links and the confirmation one of them waits on.
  const [asking, setAsking] = useState<LinkConfirmation | null>(null);
  useEffect(() => {
    if (!desktop) return undefined;
    const host: LinkHandlerHost = {
      closeSettings: () => nav.current.closeSettings(),
      showAll: () => nav.current.showAll(),
      showSnippets: () => nav.current.showSnippets(),
      showCollection: (id) => nav.current.showCollection(id),
      showTransfers: () => nav.current.showTransfers(),
      openClip: (id) => nav.current.openClip(id),
      openSettings: () => nav.current.openSettings(),
      openPairing: () => nav.current.openPairing(),
      focusSearch: (query) => nav.current.focusSearch(query),
      findClip: async (id) => (await clipRepo().lists.clipItems([id]))[0],
      latest: () => clipRepo().lists.latest(),
      ask: setAsking,
      notice: (text) => nav.current.notice(text),
    };
    return listenForLinks(
      {
        takePendingActivations: () => desktopBridge.platform.takePendingActivations(),
        currentDeepLinks: () => desktopBridge.deepLink.getCurrent(),
        onDeepLink: (handler) => desktopBridge.deepLink.onNewUrl(handler),
        onActivationPending: (handler) => desktopBridge.platform.onActivationPending(handler),
        onFocus,
      },
      automationLinkHandler(host),
    );
  }, [desktop]);

  // The question on screen, for the diagnostic log (its kind only, never the clip).
  useEffect(() => {
    if (asking === null) return undefined;
    const frame = requestAnimationFrame(() => logCapture('main.link.confirm.shown', { kind: asking.kind, ...(asking.kind === 'capture' ? { paused: asking.paused } : {}) }));
    return () => cancelAnimationFrame(frame);
  }, [asking]);

  // File actions handed over by the desktop.
  useEffect(() => {
    if (!desktop) return undefined;
    const run = explorerRequestRunner({
      take: () => desktopBridge.platform.takePendingExplorerRequests(),
      saveFile: (path) => clipRepo().edits.addFileClip(path, 'Explorer'),
      notice: (text) => nav.current.notice(text),
      openNewest: () => {
        nav.current.closeSettings();
        nav.current.showAll();
        const newest = clipRepo().lists.latest();
        if (newest !== undefined) nav.current.openClip(newest.id);
      },
    });
    void run();
    const stops = [desktopBridge.platform.onExplorerPending(() => void run()), onFocus(() => void run())];
    return () => {
      for (const stop of stops) stop();
    };
  }, [desktop]);

  // The four global shortcuts, registered again whenever one of their settings changes.
  const acceleratorKey = JSON.stringify(HOTKEY_SETTINGS.map((key) => (settings as unknown as Record<string, unknown>)[key] ?? ''));
  const accelerators = useMemo(() => {
    const values = JSON.parse(acceleratorKey) as unknown[];
    return Object.fromEntries(HOTKEY_SETTINGS.map((key, index) => [key, String(values[index] ?? '')])) as Record<HotkeySetting, string>;
  }, [acceleratorKey]);
  useEffect(() => {
    if (!desktop) return undefined;
    let current = true;
    void registerGlobalShortcuts(accelerators, register, (key, value) => clipRepo().settings.updateSetting(key, value), () => current);
    return () => {
      current = false;
    };
  }, [desktop, accelerators]);

  useEffect(() => {
    if (!desktop) return undefined;
    return desktopBridge.hotkey.onPastePlain(() => {
      void pasteLatestPlain(clipRepo().lists.latest(), (clip) => nav.current.paste(clip), showHud).catch(() => undefined);
    });
  }, [desktop]);

  // Sync failures worth a notification.
  const notifier = useMemo(() => syncFailureNotifier(), []);
  const pairedDevices = devices.filter((device) => device.paired).length;
  useEffect(() => {
    if (!desktop) return;
    const body = notifier(String(syncStatus), pairedDevices);
    if (body !== null) void desktopBridge.notifications.syncError(body);
  }, [desktop, notifier, syncStatus, pairedDevices]);

  // The default ignore rules, seeded once the library has loaded.
  const seeded = useRef(false);
  useEffect(() => {
    if (!desktop || !loaded || seeded.current) return;
    seeded.current = true;
    void clipRepo()
      .settings.seedIgnoreRules(() => desktopBridge.platform.installedApps())
      .catch(() => undefined);
  }, [desktop, loaded]);

  // File offers: the newest one not closed here.
  const [closedOffers, setClosedOffers] = useState<ReadonlySet<string>>(() => new Set());
  const offer = offerToShow(transfers, closedOffers);
  const [defaultFolder, setDefaultFolder] = useState<string | null>(null);
  const offerShown = offer !== null;
  useAsyncEffect((live) => {
    if (!offerShown || !desktop) return undefined;
    void transferDefaultDirectory(invoke).then((folder) => live() && setDefaultFolder(folder));
  }, [offerShown, desktop]);
  const closeOffer = (id: string) => setClosedOffers((closed) => new Set([...closed, id]));
  const saveDir = (settings as unknown as { transferSaveDir?: unknown }).transferSaveDir;
  const saveFolder = typeof saveDir === 'string' && saveDir !== '' ? saveDir : defaultFolder;

  const confirmation = asking === null ? null : confirmationText(asking);
  return (
    <>
      {desktop ? <CliKeyRequest /> : null}
      {asking === null || confirmation === null ? null : (
        <ConfirmDialog
          title={confirmation.title}
          body={confirmation.body}
          confirmLabel={confirmation.confirmLabel}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const agreed = asking;
            setAsking(null);
            void runConfirmed(agreed, {
              paste: (clip) => nav.current.paste(clip),
              copy: (clip) => nav.current.copy(clip),
              setCapturePaused: (paused) => desktopBridge.capture.setPaused(paused),
              retrySync: () => clipRepo().syncHooks.retrySync(),
              notice: (text) => nav.current.notice(text),
              hud: showHud,
            });
          }}
        />
      )}
      {offer === null ? null : (
        <FileOfferDialog
          offer={offer}
          devices={devices}
          saveFolder={saveFolder}
          onClose={() => closeOffer(offer.id)}
          onDecline={() => {
            closeOffer(offer.id);
            void transferManager.decline(offer.id).catch((error: unknown) => nav.current.notice(error instanceof Error ? error.message : 'Couldn’t decline the files'));
          }}
          onAccept={(always) => {
            closeOffer(offer.id);
            void (async () => {
              if (always) await setTransferAutoAccept(clipRepo().settings, offer.peerId, true);
              await transferManager.accept(offer.id);
            })().catch((error: unknown) => nav.current.notice(error instanceof Error ? error.message : 'Couldn’t accept the files'));
          }}
        />
      )}
    </>
  );
}
