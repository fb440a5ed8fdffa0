// The Capture tab: the capture status, what a copy saves, what an identical copy does, and the apps and
// patterns whose copies are never saved.
import { useCallback, useSyncExternalStore } from 'react';
import type { IgnoreRule } from '@vondo/core';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { useShell } from '../shell/ShellContext.tsx';
import type { Platform } from '../shell/page.ts';
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import { CaptureStatusCard } from './CaptureStatusCard.tsx';
import { DuplicateCopiesSetting } from './DuplicateCopiesSetting.tsx';
import { IgnoreListEditor } from './IgnoreListEditor.tsx';
import type { SettingsPageProps } from './setting-writer.ts';
import { settingsRepo } from './settings-repo.ts';

const FILE_MANAGER: Readonly<Record<Platform, string>> = { linux: 'your file manager', macos: 'Finder', windows: 'File Explorer' };

/** Link previews count as on only when both the fetch and its metadata step are on. */
export function linkPreviewsOn(settings: SettingsPageProps['settings']): boolean {
  return settings.richLinkPreviews === true && settings.aiLinkMetadataEnabled === true;
}

function IgnoreRules() {
  const repo = settingsRepo();
  const subscribe = useCallback((listener: () => void) => repo.settings.subscribe(listener), [repo]);
  const rules = useSyncExternalStore(subscribe, () => repo.settings.snapshot().ignoreRules) as readonly IgnoreRule[];
  return (
    <IgnoreListEditor
      rules={rules}
      onAddRule={(rule) => repo.settings.addIgnoreRule(rule)}
      onToggleRule={(id) => void repo.settings.toggleIgnoreRule(id).catch(() => undefined)}
      onRemoveRule={(id) => void repo.settings.removeIgnoreRule(id).catch(() => undefined)}
      listInstalledApps={() => desktopBridge.platform.installedApps()}
    />
  );
}

export function CapturePage({ settings, write }: SettingsPageProps) {
  const { platform } = useShell();
  const previews = linkPreviewsOn(settings);
  return (
    <>
      <SectionLabel>Status</SectionLabel>
      <CardGroup>
        <CaptureStatusCard />
      </CardGroup>

      <SectionLabel>What Vondo saves</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Capture images"
          detail="Save screenshots and copied images"
          on={settings.captureImages}
          onToggle={(next) => write('captureImages', next)}
        />
        <SettingsRow
          label="Link previews"
          detail="Fetch each copied link's title, description and icon from the site"
          on={previews}
          onToggle={() => {
            write('richLinkPreviews', !previews);
            write('aiLinkMetadataEnabled', !previews);
          }}
        />
        <SettingsRow
          label="Capture files"
          detail={`Save file references copied in ${FILE_MANAGER[platform]}`}
          on={settings.captureFiles}
          onToggle={(next) => write('captureFiles', next)}
        />
      </CardGroup>

      <SectionLabel>When you copy the same thing again</SectionLabel>
      <CardGroup>
        <DuplicateCopiesSetting settings={settings} update={write} />
      </CardGroup>

      <IgnoreRules />
    </>
  );
}
