// The General tab's Updates section: the window's update state with the one action that fits it, the
// download's progress bar, and where else the user can check.
import { useEffect, useState } from 'react';
import {
  cancelDesktopUpdate,
  checkForDesktopUpdate,
  downloadDesktopUpdate,
  getDesktopUpdateState,
  installDesktopUpdate,
  normalizeVersion,
  subscribeDesktopUpdateState,
  updateDetail,
  updateProgressPercent,
} from '../shell/desktop-update.ts';
import type { DesktopUpdateState } from '../shell/desktop-update.ts';
import { appVersion } from '../shell/labels.ts';
import { useShell } from '../shell/ShellContext.tsx';
import type { Platform } from '../shell/page.ts';
import { Button } from '../ui/Button.tsx';
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';

const TRAY_PLACE: Readonly<Record<Platform, string>> = { linux: 'panel', macos: 'menu bar', windows: 'system tray' };

const installed = () => normalizeVersion(appVersion);

const failed = (error: unknown, fallback: string): DesktopUpdateState => ({
  status: 'failed',
  currentVersion: installed(),
  error: error instanceof Error && error.message !== '' ? error.message : fallback,
});

export function UpdatesSection() {
  const { platform } = useShell();
  const [state, setState] = useState<DesktopUpdateState>(getDesktopUpdateState);
  useEffect(() => subscribeDesktopUpdateState(setState), []);

  const checkNow = () => {
    setState({ status: 'checking', currentVersion: installed() });
    checkForDesktopUpdate().then(setState, (error: unknown) => setState(failed(error, 'Could not check for updates.')));
  };

  let action;
  switch (state.status) {
    case 'available':
      action = (
        <Button variant="primary" onClick={() => void downloadDesktopUpdate(setState)}>
          Download now
        </Button>
      );
      break;
    case 'downloading':
      action = <Button onClick={() => cancelDesktopUpdate()}>Cancel</Button>;
      break;
    case 'ready':
      action = (
        <Button variant="primary" onClick={() => installDesktopUpdate(setState).catch((error: unknown) => setState(failed(error, 'Could not install update.')))}>
          Restart to update
        </Button>
      );
      break;
    default:
      action = (
        <Button disabled={state.status === 'checking' || state.status === 'installing'} onClick={checkNow}>
          {state.status === 'checking' ? 'Checking…' : state.status === 'failed' ? 'Try again' : 'Check now'}
        </Button>
      );
  }
  const percent = updateProgressPercent(state);

  return (
    <>
      <SectionLabel>Updates</SectionLabel>
      <CardGroup>
        <SettingsRow label="Vondo updates" detail={updateDetail(state)} value={action} />
        {percent === null ? null : (
          <div className="update-progress" role="progressbar" aria-label="Update download" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <span style={{ width: `${percent}%` }} />
          </div>
        )}
      </CardGroup>
      <p className="settings-note">{`Vondo checks for updates shortly after it starts, at most once a day. You can also check from the Vondo icon in the ${TRAY_PLACE[platform]}.`}</p>
    </>
  );
}
