// The Sync tab: one banner with the state of sync, the two ways clips travel and local-only mode, and
// what happens to clips that arrive from other devices.
import { useShell } from '../../shell/ShellContext.tsx';
import { formatAccelerator } from '../../shell/labels.ts';
import { Button } from '../../ui/Button.tsx';
import { CardGroup, SectionLabel, SettingsRow, StatusBanner } from '../../ui/Rows.tsx';
import { useScreenState } from '../screen-state.tsx';
import type { SettingsPageProps } from '../setting-writer.ts';
import { devicesRepo, useDevices } from './devices-repo.ts';
import { syncBanner } from './sync-banner.ts';
import { useSyncPreferenceChange } from './useSyncPreferenceChange.ts';
import './devices.css';

const BANNER_BUTTON = { manage: 'Manage', pair: 'Pair a device' } as const;

/** The automatic copy as read when the page first showed; afterwards what the user last chose. */
function useAutoCopy(): [boolean, () => void] {
  const [chosen, setChosen] = useScreenState<boolean | null>('sync.autoCopy', null);
  const repo = devicesRepo();
  const on = chosen ?? repo.settings.isAutoCopyRemoteEnabled();
  const flip = () => {
    repo.settings.setAutoCopyRemoteEnabled(!on);
    setChosen(!on);
  };
  return [on, flip];
}

export function SyncPage({
  settings,
  write,
  onManageDevices,
  onPairDevice,
}: SettingsPageProps & {
  /** Shows the Devices tab. */
  onManageDevices: () => void;
  /** Shows the Devices tab with its pairing panel open. */
  onPairDevice: () => void;
}) {
  const { platform } = useShell();
  const devices = useDevices();
  const preferences = useSyncPreferenceChange(settings);
  const [autoCopy, flipAutoCopy] = useAutoCopy();
  const localOnly = settings.localOnlyMode;
  const p2p = preferences.value('p2pSyncEnabled');
  const relay = preferences.value('relaySyncEnabled');
  const banner = syncBanner({ localOnlyMode: localOnly, p2pSyncEnabled: p2p, relaySyncEnabled: relay }, devices);
  const roadsDisabled = localOnly || preferences.running;
  const failure = preferences.failure;

  return (
    <>
      <StatusBanner
        tone={banner.tone}
        title={banner.title}
        detail={banner.detail}
        action={
          banner.action === 'turn-off-local-only' ? (
            <Button onClick={() => write('localOnlyMode', false)}>Turn off</Button>
          ) : (
            <Button onClick={banner.action === 'manage' ? onManageDevices : onPairDevice}>{BANNER_BUTTON[banner.action]}</Button>
          )
        }
      />

      <SectionLabel>How clips travel</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Local network"
          detail="Devices on the same Wi-Fi sync directly. Fastest."
          on={p2p}
          disabled={roadsDisabled}
          onToggle={(next) => preferences.change('p2pSyncEnabled', next)}
        />
        <SettingsRow
          label="Over the internet"
          detail="An encrypted relay carries clips when your devices are apart"
          on={relay}
          disabled={roadsDisabled}
          onToggle={(next) => preferences.change('relaySyncEnabled', next)}
        />
        <SettingsRow
          label="Local-only mode"
          detail="Pause all sync. Clips stay on this computer until you turn it off."
          on={localOnly}
          onToggle={(next) => write('localOnlyMode', next)}
        />
      </CardGroup>
      {failure === null ? null : (
        <div className="settings-failure" role="alert">
          <span>{failure.message}</span>
          <Button disabled={preferences.running} onClick={() => preferences.change(failure.key, failure.value)}>
            Try again
          </Button>
        </div>
      )}

      <SectionLabel>Incoming clips</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Auto-copy from paired devices"
          detail={`When a phone saves to Vondo, place safe text clips on this device's clipboard for ${formatAccelerator('CmdOrCtrl+V', platform)}`}
          on={autoCopy}
          disabled={localOnly}
          onToggle={flipAutoCopy}
        />
        <SettingsRow
          label="Download full images"
          detail="Keep every synced picture on this computer so it opens offline. When off, a full image downloads when you open it"
          on={settings.downloadFullImages !== false}
          disabled={localOnly}
          onToggle={(next) => write('downloadFullImages', next)}
        />
      </CardGroup>
      <p className="settings-note">Clips are end-to-end encrypted either way. Cloud accounts are only used for the backups you make under Backup.</p>
    </>
  );
}
