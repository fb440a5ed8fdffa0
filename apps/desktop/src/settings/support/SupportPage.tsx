// The Support tab: the community, help and contact, the legal pages and the website, and the export
// of a support log with diagnostics.
import { logWarn } from '@vondo/core/log/log';
import { openUrl } from '@vondo/core/platform/bridge';
import type { SettingsDocument } from '@vondo/core/settings/document';
import { useShell } from '../../shell/ShellContext.tsx';
import { appVersion } from '../../shell/labels.ts';
import { Button } from '../../ui/Button.tsx';
import { CardGroup, SectionLabel, SettingsRow } from '../../ui/Rows.tsx';
import { useScreenState } from '../screen-state.tsx';
import { CommunityCard } from './CommunityCard.tsx';
import { exportSupportLog } from './export-support-log.ts';
import { contactLink, supportLinks } from './support-links.ts';
import './support.css';

export const EXPORT_FAILED = 'Could not export diagnostics.';
const LOGS_DETAIL = 'Save recent app and native logs with diagnostics; clipboard content, keys and identifiers are removed';
const COLLECTING = 'Collecting diagnostics…';
const SAVED = 'Saved and revealed app logs';

type ExportStatus = 'idle' | 'collecting' | 'saved';

export function SupportPage({ settings }: { settings: SettingsDocument }) {
  const { platform } = useShell();
  const [alert, setAlert] = useScreenState<string | null>('support.alert', null);
  const [status, setStatus] = useScreenState<ExportStatus>('support.export', 'idle');

  const open = (link: string, failure: string) => {
    setAlert(null);
    openUrl(link).catch((error: unknown) => {
      logWarn('support.link.failed', {}, error);
      setAlert(failure);
    });
  };
  const openPage = (link: string) => open(link, `Could not open ${link}.`);

  const exportLogs = () => {
    if (status === 'collecting') return;
    setAlert(null);
    setStatus('collecting');
    exportSupportLog(settings, platform).then(
      () => setStatus('saved'),
      (error: unknown) => {
        logWarn('support.export.failed', {}, error);
        setStatus('idle');
        setAlert(error instanceof Error && error.message !== '' ? error.message : EXPORT_FAILED);
      },
    );
  };

  const logsDetail = status === 'collecting' ? COLLECTING : status === 'saved' ? SAVED : LOGS_DETAIL;
  return (
    <>
      <CommunityCard onJoin={() => openPage(supportLinks.community)} />

      <SectionLabel>Get help</SectionLabel>
      <CardGroup>
        <SettingsRow icon="help" label="Help & FAQ" detail="Guides, common questions and troubleshooting" chevron onClick={() => openPage(supportLinks.help)} />
        <SettingsRow
          icon="envelope"
          label="Contact support"
          detail={`Email ${supportLinks.address} with your app version attached`}
          chevron
          onClick={() => open(contactLink(platform), `No mail app is available. Email us at ${supportLinks.address}.`)}
        />
      </CardGroup>

      <SectionLabel>Legal &amp; product</SectionLabel>
      <CardGroup>
        <SettingsRow icon="lock" label="Privacy policy" detail="How Vondo handles and protects your data" chevron onClick={() => openPage(supportLinks.privacy)} />
        <SettingsRow icon="lines" label="Terms & Conditions" detail="License, acceptable use, refunds and availability" chevron onClick={() => openPage(supportLinks.terms)} />
        <SettingsRow icon="external" label="Vondo website" detail={supportLinks.website} chevron onClick={() => openPage(supportLinks.website)} />
      </CardGroup>

      <SectionLabel>Diagnostics</SectionLabel>
      <CardGroup>
        <SettingsRow
          icon="download"
          label="Download app logs"
          detail={logsDetail}
          value={
            <Button disabled={status === 'collecting'} onClick={exportLogs}>
              Download…
            </Button>
          }
        />
      </CardGroup>

      {alert === null ? null : (
        <p className="support-alert" role="alert">
          {alert}
        </p>
      )}
      <p className="support-footer">{`Vondo ${appVersion} · Made for every device`}</p>
    </>
  );
}
