// The History & storage tab: how long clips are kept, the space they take by kind, the clean-up of
// leftovers, clips that failed to decode, and the two destructive actions. Its state is kept by the
// settings screen, so a clean-up or a question still open survives a change of tab.
import { useEffect, useState } from 'react';
import { logWarn } from '@vondo/core/log/log';
import { Button } from '../../ui/Button.tsx';
import { ConfirmDialog } from '../../ui/Dialog.tsx';
import { CardGroup, SectionLabel, SettingsRow } from '../../ui/Rows.tsx';
import { useScreenState } from '../screen-state.tsx';
import type { SettingsPageProps } from '../setting-writer.ts';
import { failureMessage, useSharedError } from '../shared-message.ts';
import type { SettingsTab } from '../tabs.ts';
import { historyServices } from './history-services.ts';
import type { HistoryServices } from './history-services.ts';
import {
  clearAllFailureText,
  cleanupText,
  factoryResetFailureText,
  keepsEveryClip,
  RETENTION_QUESTION_BODY,
  retentionQuestionTitle,
  storageAfterCleanupText,
  storageText,
  unreadableText,
} from './history-text.ts';
import { RetentionPicker } from './RetentionPicker.tsx';
import '../messages.css';
import './history.css';

interface RetentionQuestion {
  readonly days: number;
  readonly count: number;
}

type DangerConfirmation = 'clear' | 'reset' | null;

const CLEAR_ALL_BODY =
  'Every clip moves to Trash, on this computer and, with the next sync, on your other devices. Restore them from Trash within 30 days; after that they are deleted for good.';
const FACTORY_RESET_BODY =
  'This permanently removes the local database, trash, collections, blobs, settings, pairing identity, and encryption keys. Reset your other devices separately. Vondo will quit when finished.';

export function HistoryStoragePage({ settings, write, onShowTab }: SettingsPageProps & { onShowTab?: (tab: SettingsTab) => void }) {
  const [services] = useState<HistoryServices>(historyServices);
  const [storage, setStorage] = useScreenState('history.storage', 'Calculating…');
  const [unreadable, setUnreadable] = useScreenState('history.unreadable', 0);
  const [cleanup, setCleanup] = useScreenState<string | null>('history.cleanup', null);
  const [cleaning, setCleaning] = useScreenState('history.cleaning', false);
  const [question, setQuestion] = useScreenState<RetentionQuestion | null>('history.question', null);
  const [confirming, setConfirming] = useScreenState<DangerConfirmation>('history.confirm', null);
  // The destructive actions' failures show here as well as in the shared message area.
  const [dangerError, setDangerError] = useScreenState<string | null>('history.error', null);
  const [, setSharedError] = useSharedError();
  const retention = settings.retentionDays;

  // Each time the tab becomes current; a failed load keeps the previous text or count.
  useEffect(() => {
    services.storageUsage().then(
      (usage) => setStorage(storageText(usage)),
      (error: unknown) => logWarn('settings.storage.load.failed', {}, error),
    );
    services.invalidClipRecords().then(
      (rows) => setUnreadable(rows.length),
      (error: unknown) => logWarn('settings.unreadable.load.failed', {}, error),
    );
  }, [services, setStorage, setUnreadable]);

  const chooseRetention = async (days: number) => {
    if (keepsEveryClip(retention, days)) {
      write('retentionDays', days);
      return;
    }
    const count = await services.clipsOutsideRetention(days).catch(() => -1);
    if (count === 0) write('retentionDays', days);
    else setQuestion({ days, count });
  };

  const cleanUp = async () => {
    if (cleaning) return;
    setCleaning(true);
    try {
      setCleanup(cleanupText(await services.cleanupStorage()));
      const usage = await services.storageUsage().catch(() => null);
      if (usage !== null) setStorage(storageAfterCleanupText(usage));
    } catch (error) {
      // A failed clean-up changes nothing on the page.
      logWarn('settings.cleanup.failed', {}, error);
    } finally {
      setCleaning(false);
    }
  };

  const showFailure = (text: string) => {
    setDangerError(text);
    setSharedError(text);
  };

  const clearAll = async () => {
    setConfirming(null);
    setDangerError(null);
    setSharedError(null);
    try {
      await services.clearAll();
    } catch (error) {
      showFailure(clearAllFailureText(failureMessage(error)));
    }
  };

  const factoryReset = async () => {
    setConfirming(null);
    setDangerError(null);
    try {
      await services.factoryReset();
    } catch (error) {
      showFailure(factoryResetFailureText(error));
    }
  };

  return (
    <>
      <SectionLabel>Keep clips for</SectionLabel>
      <CardGroup>
        <RetentionPicker days={retention} onChoose={(days) => void chooseRetention(days)} />
      </CardGroup>
      <SectionLabel>Storage</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Storage usage"
          detail={storage}
          value={
            <Button disabled={cleaning} onClick={() => void cleanUp()}>
              {cleaning ? 'Cleaning up…' : 'Clean up safely'}
            </Button>
          }
        />
        {unreadable > 0 ? (
          <SettingsRow label="Unreadable clips" detail={unreadableText(unreadable)} value={<Button onClick={() => onShowTab?.('Support')}>Get help</Button>} />
        ) : null}
      </CardGroup>
      {cleanup === null ? null : (
        <p className="settings-note" role="status">
          {cleanup}
        </p>
      )}
      <SectionLabel>Danger zone</SectionLabel>
      <CardGroup>
        <SettingsRow label="Clear all clips" detail="Move every clip to Trash; other devices follow on the next sync" danger chevron onClick={() => setConfirming('clear')} />
        <SettingsRow label="Factory reset…" detail="Wipe the local database, settings, pairing identity and encryption keys" danger chevron onClick={() => setConfirming('reset')} />
      </CardGroup>
      {dangerError === null ? null : (
        <p className="settings-error" role="alert">
          {dangerError}
        </p>
      )}
      {question === null ? null : (
        <ConfirmDialog
          title={retentionQuestionTitle(question.days, question.count)}
          body={RETENTION_QUESTION_BODY}
          confirmLabel="Delete older clips"
          onCancel={() => setQuestion(null)}
          onConfirm={() => {
            setQuestion(null);
            write('retentionDays', question.days);
          }}
        />
      )}
      {confirming === 'clear' ? (
        <ConfirmDialog title="Clear all clips?" body={CLEAR_ALL_BODY} confirmLabel="Clear all clips" onCancel={() => setConfirming(null)} onConfirm={() => void clearAll()} />
      ) : null}
      {confirming === 'reset' ? (
        <ConfirmDialog title="Factory reset Vondo?" body={FACTORY_RESET_BODY} confirmLabel="Factory reset" onCancel={() => setConfirming(null)} onConfirm={() => void factoryReset()} />
      ) : null}
    </>
  );
}
