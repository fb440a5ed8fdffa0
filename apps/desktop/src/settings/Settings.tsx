// The settings screen, shown by the main window in place of its library: the navigation column with
// the search box and the grouped tabs, the page header, and the current tab's page. It keeps the one
// local copy of the settings document that every page reads and the writer every page changes it
// through; state that must outlive a change of tab lives in the screen (screen-state.tsx).
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { logCapture, logWarn } from '@vondo/core/log/log';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { useAiModelInfo } from '../library/useAiModelInfo.ts';
import type { AiModelInfo } from '../library/useAiModelInfo.ts';
import { useShell } from '../shell/ShellContext.tsx';
import { checkForDesktopUpdate } from '../shell/desktop-update.ts';
import { Button } from '../ui/Button.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import { AppearancePage } from './AppearancePage.tsx';
import { BackupPage } from './backup/BackupPage.tsx';
import { CapturePage } from './CapturePage.tsx';
import { DeviceRemovalNotices } from './devices/DeviceRemovalNotices.tsx';
import { DevicesPage } from './devices/DevicesPage.tsx';
import { AgentSettingsPage, FileTransfersTab } from './devices/HostedPages.tsx';
import { usePairingPanel } from './devices/pairing-panel-state.ts';
import type { PairingPanelControl } from './devices/pairing-panel-state.ts';
import { SyncPage } from './devices/SyncPage.tsx';
import { GeneralPage } from './GeneralPage.tsx';
import { HistoryStoragePage } from './history/HistoryStoragePage.tsx';
import { PasteStripPage } from './PasteStripPage.tsx';
import { PrivacyPage } from './PrivacyPage.tsx';
import { SettingsScreenState } from './screen-state.tsx';
import type { SettingsSearchEntry } from './search-index.ts';
import type { SettingWriter } from './setting-writer.ts';
import { settingsRepo } from './settings-repo.ts';
import { SettingsSearch } from './SettingsSearch.tsx';
import { ShortcutsPage } from './ShortcutsPage.tsx';
import { PageStandIn, TrashTab } from './StandInPages.tsx';
import { SupportPage } from './support/SupportPage.tsx';
import { isSettingsTab, SETTINGS_TAB_DESCRIPTIONS, SETTINGS_TAB_GROUPS, SETTINGS_TAB_ICONS, SETTINGS_TABS } from './tabs.ts';
import type { SettingsTab } from './tabs.ts';
import { useFoundSettingHighlight } from './useFoundSettingHighlight.ts';
import './settings.css';

const OnDeviceAiPage = lazy(() => import('./OnDeviceAiPage.tsx').then((module) => ({ default: module.OnDeviceAiPage })));

/** Keys with no control anywhere in the settings, written back to false whenever the screen opens. */
const RESET_ON_OPEN = ['aiOnlyOnWifi', 'aiOnlyWhileCharging', 'aiOnlyWhileIdle'] as const;

export interface SettingsProps {
  /** The tab to show; the screen follows every change of it. Default "General". */
  readonly initialTab?: string;
  /** Opening with a value above 0, and each change to another value above 0, checks for updates. */
  readonly checkForUpdatesToken?: number;
  /** Asks the host to show the first-run flow at the step "permissions" or "models". */
  readonly onOpenSetup?: (step: string) => void;
}

const tabOrGeneral = (tab: string | undefined): SettingsTab => (tab !== undefined && isSettingsTab(tab) ? tab : 'General');

/** The local copy: the library's snapshot at once, then the reloaded document with the three keys reset. */
function useLocalSettings(): [SettingsDocument, SettingWriter] {
  const [repo] = useState(settingsRepo);
  const [settings, setSettings] = useState<SettingsDocument>(() => repo.settings.snapshot());
  useEffect(() => {
    let shown = true;
    repo.settings
      .getSettings()
      .then((loaded) => {
        if (!shown) return;
        const reset: Record<string, unknown> = {};
        for (const key of RESET_ON_OPEN) {
          if (loaded[key] !== true) continue;
          reset[key] = false;
          repo.settings.updateSetting(key, false).catch((error: unknown) => logWarn('settings.reset.failed', { key }, error));
        }
        setSettings({ ...loaded, ...reset });
      })
      .catch((error: unknown) => logWarn('settings.load.failed', {}, error));
    return () => {
      shown = false;
    };
  }, [repo]);
  const write = useCallback<SettingWriter>(
    (key, value) => {
      setSettings((current) => ({ ...current, [key]: value }));
      // Not awaited: a failed save keeps the new value here until the screen opens again.
      repo.settings.updateSetting(key, value).catch((error: unknown) => logWarn('settings.save.failed', { key }, error));
    },
    [repo],
  );
  return [settings, write];
}

interface PageProps {
  tab: SettingsTab;
  settings: SettingsDocument;
  write: SettingWriter;
  modelInfo: AiModelInfo | null;
  choose: (tab: SettingsTab) => void;
  onOpenSetup: ((step: string) => void) | undefined;
  pairing: PairingPanelControl;
}

function Page({ tab, settings, write, modelInfo, choose, onOpenSetup, pairing }: PageProps) {
  const props = { settings, write };
  switch (tab) {
    case 'General':
      return <GeneralPage {...props} {...(onOpenSetup === undefined ? {} : { onOpenSetup })} onChooseTab={choose} onPairDevice={pairing.open} />;
    case 'Shortcuts':
      return <ShortcutsPage {...props} />;
    case 'Capture':
      return <CapturePage {...props} />;
    case 'Paste strip':
      return <PasteStripPage {...props} />;
    case 'Privacy & security':
      return <PrivacyPage {...props} />;
    case 'On-device AI':
      return <OnDeviceAiPage {...props} modelInfo={modelInfo} />;
    case 'Appearance':
      return <AppearancePage {...props} />;
    case 'History & storage':
      return <HistoryStoragePage {...props} onShowTab={choose} />;
    case 'Backup':
      return <BackupPage {...props} />;
    case 'Trash':
      return <TrashTab />;
    case 'Devices':
      return <DevicesPage pairing={pairing} />;
    case 'Sync':
      return <SyncPage {...props} onManageDevices={() => choose('Devices')} onPairDevice={pairing.open} />;
    case 'File transfers':
      return <FileTransfersTab {...props} onPair={pairing.open} />;
    case 'MCP':
      return <AgentSettingsPage />;
    case 'Support':
      return <SupportPage settings={settings} />;
    default:
      return <PageStandIn {...props} tab={tab} />;
  }
}

/** Tells the screen when the page inside it has been drawn (after a lazy page has loaded). */
function Drawn({ tab, onDrawn, children }: { tab: SettingsTab; onDrawn: (tab: SettingsTab) => void; children: ReactNode }) {
  useEffect(() => onDrawn(tab), [tab, onDrawn]);
  return children;
}

function SettingsScreen({ initialTab, checkForUpdatesToken = 0, onOpenSetup }: SettingsProps) {
  const { platform } = useShell();
  const [tab, setTab] = useState<SettingsTab>(() => tabOrGeneral(initialTab));
  const [settings, write] = useLocalSettings();
  const modelInfo = useAiModelInfo();
  const [found, setFound] = useState<{ tab: SettingsTab; label: string } | null>(null);
  const [drawnTab, setDrawnTab] = useState<SettingsTab | null>(null);
  const pageArea = useRef<HTMLDivElement>(null);

  // The host's tab wins whenever it changes.
  const [hostTab, setHostTab] = useState(initialTab);
  if (hostTab !== initialTab) {
    setHostTab(initialTab);
    setTab(tabOrGeneral(initialTab));
    setDrawnTab(null);
  }

  const checked = useRef(0);
  useEffect(() => {
    if (checkForUpdatesToken <= 0 || checked.current === checkForUpdatesToken) return;
    checked.current = checkForUpdatesToken;
    checkForDesktopUpdate().catch((error: unknown) => logWarn('settings.update.check.failed', {}, error));
  }, [checkForUpdatesToken]);

  // Logged once the found row is on screen and flashing, for whoever drives the window from outside.
  const clearFound = useCallback(() => {
    logCapture('main.settings.found', {});
    setFound(null);
  }, []);
  useFoundSettingHighlight(found?.label ?? null, found !== null && drawnTab === found.tab, pageArea, clearFound);

  const choose = (next: SettingsTab) => {
    if (next !== tab) setDrawnTab(null);
    setTab(next);
  };
  const pairing = usePairingPanel(() => choose('Devices'));
  const jump = (entry: SettingsSearchEntry) => {
    choose(entry.tab);
    setFound({ tab: entry.tab, label: entry.label });
  };

  return (
    <section className="settings-screen" aria-label="Settings" data-tab={tab} data-update-check={checkForUpdatesToken}>
      <nav className="settings-nav thin-scroll" aria-label="Settings sections">
        <SettingsSearch visibleTabs={SETTINGS_TABS} platform={platform} onJump={jump} />
        {SETTINGS_TAB_GROUPS.map((group) => {
          const tabs = group.tabs.filter((name) => SETTINGS_TABS.includes(name));
          if (tabs.length === 0) return null;
          return (
            <div key={group.label ?? ''} className="settings-nav-group" role="group" {...(group.label === null ? {} : { 'aria-label': group.label })}>
              {group.label === null ? null : (
                <div className="settings-nav-heading" aria-hidden="true">
                  {group.label}
                </div>
              )}
              {tabs.map((name) => (
                <button
                  key={name}
                  type="button"
                  className="settings-nav-tab"
                  {...(name === tab ? { 'aria-current': 'page' as const } : {})}
                  onClick={() => choose(name)}
                >
                  <Glyph name={SETTINGS_TAB_ICONS[name]} size={15} />
                  <span>{name}</span>
                </button>
              ))}
            </div>
          );
        })}
      </nav>
      <div className="settings-page thin-scroll" ref={pageArea}>
        {tab === 'Devices' && pairing.isOpen ? null : (
          <header className="settings-page-header">
            {tab === 'Devices' ? (
              <Button variant="primary" className="settings-page-header-action" onClick={pairing.open}>
                Pair a device
              </Button>
            ) : null}
            <h2>{tab}</h2>
            <p>{SETTINGS_TAB_DESCRIPTIONS[tab]}</p>
          </header>
        )}
        <div className="settings-page-body" data-page={tab}>
          <Suspense fallback={<p className="settings-note">Opening…</p>}>
            <Drawn key={tab} tab={tab} onDrawn={setDrawnTab}>
              <Page tab={tab} settings={settings} write={write} modelInfo={modelInfo} choose={choose} onOpenSetup={onOpenSetup} pairing={pairing} />
            </Drawn>
          </Suspense>
        </div>
      </div>
      <DeviceRemovalNotices />
    </section>
  );
}

export function Settings(props: SettingsProps) {
  return (
    <SettingsScreenState>
      <SettingsScreen {...props} />
    </SettingsScreenState>
  );
}

/** The main window's properties for its settings panel, handed on to the screen. */
export function SettingsInWindow({ tab, updateCheck, onOpenOnboarding }: { tab: string; updateCheck: number; onOpenOnboarding: (step: string) => void; onClose: () => void }) {
  // The frame after the settings were first drawn, for the diagnostic log.
  useEffect(() => {
    const frame = requestAnimationFrame(() => logCapture('main.settings.shown', { tab }));
    return () => cancelAnimationFrame(frame);
    // Only the first drawing counts.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return <Settings initialTab={tab} checkForUpdatesToken={updateCheck} onOpenSetup={onOpenOnboarding} />;
}
