// Switching one of the two ways clips travel (local network, relay). One change runs at a time: the
// switch shows the new value at once; when the library does not apply it, the switches fall back to
// what is stored and the failure is kept so the user can try the same change again.
import { useCallback } from 'react';
import { logWarn } from '@vondo/core/log/log';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { useScreenState } from '../screen-state.tsx';
import { devicesRepo } from './devices-repo.ts';

export type SyncPreferenceKey = 'p2pSyncEnabled' | 'relaySyncEnabled';

export const SYNC_PREFERENCE_NOT_APPLIED = 'The sync preference was not applied.';

export interface SyncPreferenceFailure {
  readonly key: SyncPreferenceKey;
  readonly value: boolean;
  readonly message: string;
}

interface ChangeState {
  readonly running: boolean;
  readonly failure: SyncPreferenceFailure | null;
  /** Values shown over the screen's settings copy, which does not follow these changes. */
  readonly shown: Readonly<Partial<Record<SyncPreferenceKey, boolean>>>;
}

const IDLE: ChangeState = { running: false, failure: null, shown: {} };

export interface SyncPreferenceChange {
  readonly running: boolean;
  readonly failure: SyncPreferenceFailure | null;
  readonly value: (key: SyncPreferenceKey) => boolean;
  /** Ignored while another change runs. */
  readonly change: (key: SyncPreferenceKey, value: boolean) => void;
}

export function useSyncPreferenceChange(settings: Pick<SettingsDocument, SyncPreferenceKey>): SyncPreferenceChange {
  const [state, setState] = useScreenState('sync.preferenceChange', IDLE);

  const change = useCallback(
    (key: SyncPreferenceKey, value: boolean) => {
      let old = settings[key];
      let started = false;
      // The screen's state is read and written in one step, so a second click before the page has
      // drawn again is still ignored.
      setState((previous) => {
        if (previous.running) return previous;
        started = true;
        old = previous.shown[key] ?? settings[key];
        return { running: true, failure: null, shown: { ...previous.shown, [key]: value } };
      });
      if (!started) return;
      void (async () => {
        const repo = devicesRepo();
        let applied = false;
        try {
          applied = (await repo.settings.setSyncPreference(key, value)) === true;
        } catch (error) {
          logWarn('settings.sync.preference.failed', { key }, error);
        }
        if (applied) {
          setState((previous) => ({ ...previous, running: false }));
          return;
        }
        let shown: ChangeState['shown'];
        try {
          const stored = await repo.settings.getSyncPreferences();
          shown = { p2pSyncEnabled: stored.p2pSyncEnabled, relaySyncEnabled: stored.relaySyncEnabled };
        } catch (error) {
          logWarn('settings.sync.preference.read.failed', {}, error);
          shown = { [key]: old };
        }
        setState((previous) => ({
          running: false,
          failure: { key, value, message: SYNC_PREFERENCE_NOT_APPLIED },
          shown: { ...previous.shown, ...shown },
        }));
      })();
    },
    [settings, setState],
  );

  const value = useCallback((key: SyncPreferenceKey) => state.shown[key] ?? settings[key], [state.shown, settings]);
  return { running: state.running, failure: state.failure, value, change };
}
