// The Privacy & security tab: concealed secrets, how revealing them is guarded, and the full-text index.
import { useShell } from '../shell/ShellContext.tsx';
import type { Platform } from '../shell/page.ts';
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import type { SettingsPageProps } from './setting-writer.ts';

const FULL_TEXT_DETAIL =
  'Find clips by any word in them, not just the title and preview. The words go into a search index inside Vondo’s encrypted database, alongside the clips themselves. Secrets are never indexed.';

/** How revealing a concealed clip is guarded: the desktop's own prompt on Linux, a switch elsewhere. */
export function RevealAuthenticationRow({ platform, settings, write }: SettingsPageProps & { platform: Platform }) {
  if (platform === 'macos') {
    const mac = settings.macIntegration;
    return (
      <SettingsRow
        label="Require system authentication"
        detail="Use Touch ID, with the Mac login password as a system fallback, before revealing concealed clips"
        on={mac.touchId}
        onToggle={(next) => write('macIntegration', { ...mac, touchId: next })}
      />
    );
  }
  if (platform === 'windows') {
    const windows = settings.windowsIntegration;
    return (
      <SettingsRow
        label="Require Windows authentication"
        detail="Use Windows Hello face, fingerprint, or PIN before revealing concealed clips"
        on={windows.requireHello}
        onToggle={(next) => write('windowsIntegration', { ...windows, requireHello: next })}
      />
    );
  }
  return (
    <SettingsRow
      label="System authentication required"
      detail="Use the desktop polkit/PAM prompt before revealing concealed clips. Your system may offer a password or fingerprint."
      value="Always on"
    />
  );
}

export function PrivacyPage({ settings, write }: SettingsPageProps) {
  const { platform } = useShell();
  return (
    <>
      <SectionLabel>Protection</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Conceal secrets by default"
          detail="Password and secret clips stay masked until you authenticate to reveal them"
          on={settings.concealSecretsByDefault}
          onToggle={(next) => write('concealSecretsByDefault', next)}
        />
        <RevealAuthenticationRow platform={platform} settings={settings} write={write} />
      </CardGroup>
      <SectionLabel>Search</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Search inside clip text"
          detail={FULL_TEXT_DETAIL}
          on={settings.fullTextSearchEnabled}
          onToggle={(next) => write('fullTextSearchEnabled', next)}
        />
      </CardGroup>
      <p className="settings-note">
        Your clips are end-to-end encrypted on this computer and whenever they sync. To keep an app&apos;s copies out of Vondo entirely, use the ignore list under Capture.
      </p>
    </>
  );
}
