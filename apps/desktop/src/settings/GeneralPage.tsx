// The General tab: the setup checklist, start at login, updates, battery behaviour and, on Linux, the
// live panel of what the desktop session allows. It shares the Shortcuts tab's loads.
import { useCallback, useEffect, useRef, useSyncExternalStore } from 'react';
import { supportModelInstaller } from '@vondo/core/ai/support-models';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { useShell } from '../shell/ShellContext.tsx';
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import { BatterySettings } from './BatterySettings.tsx';
import { useDesktopStatus } from './desktop-status.ts';
import { LinuxIntegrationPanel } from './LinuxIntegrationPanel.tsx';
import { useScreenState } from './screen-state.tsx';
import type { SettingsPageProps } from './setting-writer.ts';
import { settingsRepo } from './settings-repo.ts';
import { setupHealthItems, setupItemStatus } from './setup-health.ts';
import type { SetupItem, SetupItemId } from './setup-health.ts';
import { settingText, useShortcutCheck } from './shortcut-check.ts';
import type { SettingsTab } from './tabs.ts';
import { UpdatesSection } from './UpdatesSection.tsx';
import './general.css';

/** The wish last given to the start-at-login switch, "true" or "false". */
export const AUTOSTART_REQUESTED_KEY = 'vondo.autostart.requested';

export interface GeneralPageProps extends SettingsPageProps {
  /** Asks the host to show the first-run flow at "permissions" or "models". */
  readonly onOpenSetup?: (step: string) => void;
  /** Makes another tab current. */
  readonly onChooseTab: (tab: SettingsTab) => void;
  /** Opens the Devices tab's pairing panel. */
  readonly onPairDevice: () => void;
}

function writeRequested(wish: boolean): void {
  try {
    localStorage.setItem(AUTOSTART_REQUESTED_KEY, String(wish));
  } catch {
    // Unwritable storage: the switch still works.
  }
}

/** Start at login: shown as on until the back end answers; asked when the tab is first drawn. */
function useAutostart(): [boolean, (wish: boolean) => void] {
  const [enabled, setEnabled] = useScreenState<boolean | null>('general.autostart', null);
  const known = enabled !== null;
  useEffect(() => {
    if (known) return;
    desktopBridge.autostart.isEnabled().then((answer) => setEnabled(answer === true), () => undefined);
  }, [known, setEnabled]);
  const flip = useCallback(
    (wish: boolean) => {
      writeRequested(wish);
      // A failed call changes nothing.
      desktopBridge.autostart.setEnabled(wish).then((answer) => setEnabled(answer === true), () => undefined);
    },
    [setEnabled],
  );
  return [enabled ?? true, flip];
}

/** The support models' installation, asked each time the tab is drawn (a failed question keeps the last answer). */
function useSupportModels(): { installed: boolean; downloadable: boolean } | null {
  const [models, setModels] = useScreenState<{ installed: boolean; downloadable: boolean } | null>('general.aiModels', null);
  useEffect(() => {
    supportModelInstaller.status().then(({ installed, downloadable }) => setModels({ installed, downloadable }), () => undefined);
  }, [setModels]);
  return models;
}

function useDeviceCount(): number {
  const repo = settingsRepo();
  const subscribe = useCallback((listener: () => void) => repo.devices.snapshot.subscribe(listener), [repo]);
  return useSyncExternalStore(subscribe, () => repo.devices.snapshot.get().length);
}

// The checklist's rows carry no setting label: the search's jump goes to the row that changes a setting
// ("Launch at login" is both).
function SetupRow({ item, onAct }: { item: SetupItem; onAct: (id: SetupItemId) => void }) {
  const available = item.unavailable === null;
  const badge = item.complete ? '✓' : available && !item.optional ? '!' : '';
  const content = (
    <>
      <span className="setup-badge" data-state={item.complete ? 'complete' : badge === '!' ? 'attention' : 'none'} aria-hidden="true">
        {badge}
      </span>
      <span className="settings-row-text">
        <span className="settings-row-label">{item.label}</span>
        <span className="settings-row-detail">{setupItemStatus(item)}</span>
      </span>
      {!available ? null : item.complete ? (
        <span className="setup-go" aria-hidden="true">
          ›
        </span>
      ) : (
        <span className="setup-go">Set up</span>
      )}
    </>
  );
  if (!available) {
    return (
      <div className="settings-row setup-item" data-setup={item.id}>
        {content}
      </div>
    );
  }
  return (
    <button type="button" className="settings-row setup-item" data-setup={item.id} onClick={() => onAct(item.id)}>
      {content}
    </button>
  );
}

export function GeneralPage({ settings, write, onOpenSetup, onChooseTab, onPairDevice }: GeneralPageProps) {
  const { platform } = useShell();
  const status = useDesktopStatus();
  const check = useShortcutCheck(settings, status.capabilities, platform);
  const [autostart, setAutostart] = useAutostart();
  const deviceCount = useDeviceCount();
  const aiModels = useSupportModels();
  const startupRow = useRef<HTMLDivElement>(null);

  const items = setupHealthItems({
    ...status,
    summonInForce: check.summonInForce,
    hotkey: settingText(settings, 'hotkey'),
    autostart,
    deviceCount,
    aiEnrichmentEnabled: settings.aiEnrichmentEnabled === true,
    aiTransformsEnabled: settings.aiTransformsEnabled === true,
    aiModels,
  });
  const act = (id: SetupItemId) => {
    switch (id) {
      case 'capture':
      case 'paste':
        onOpenSetup?.('permissions');
        break;
      case 'ai':
        onOpenSetup?.('models');
        break;
      case 'hotkey':
        onChooseTab('Shortcuts');
        break;
      case 'startup':
        startupRow.current?.querySelector<HTMLElement>('[role="switch"]')?.focus();
        break;
      case 'pairing':
        onPairDevice();
        break;
    }
  };

  return (
    <>
      <SectionLabel>Setup</SectionLabel>
      <CardGroup>
        {items.map((item) => (
          <SetupRow key={item.id} item={item} onAct={act} />
        ))}
      </CardGroup>

      <SectionLabel>Startup</SectionLabel>
      <div ref={startupRow}>
        <CardGroup>
          <SettingsRow label="Launch at login" detail="Start Vondo in the background when you sign in" on={autostart} onToggle={setAutostart} />
        </CardGroup>
      </div>

      <UpdatesSection />

      <BatterySettings settings={settings} write={write} />

      {platform === 'linux' ? <LinuxIntegrationPanel /> : null}
    </>
  );
}
