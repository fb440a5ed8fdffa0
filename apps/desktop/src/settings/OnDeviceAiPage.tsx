// The On-device AI tab: the smarter-search switch and what it adds, the writing-help switches, and the
// models panel (downloads, the semantic index's status, the AI job queue).
import { useMemo } from 'react';
import type { AiModelInfo } from '../library/useAiModelInfo.ts';
import { useShell } from '../shell/ShellContext.tsx';
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import { OnDeviceAiPanel, windowAiServices } from './OnDeviceAiPanel.tsx';
import type { SettingsPageProps } from './setting-writer.ts';
import { settingsRepo } from './settings-repo.ts';

const LABELS_DETAIL = 'Tag clips as receipts, code, addresses, links and more';

export function OnDeviceAiPage({ settings, write, modelInfo }: SettingsPageProps & { modelInfo: AiModelInfo | null }) {
  const { platform } = useShell();
  const mac = platform === 'macos';
  const labelsDetail =
    modelInfo !== null && !modelInfo.classification
      ? mac
        ? 'Needs Apple Intelligence, which is not on for this Mac'
        : 'Needs the search model, installed under Models below'
      : LABELS_DETAIL;
  const aiServices = useMemo(() => windowAiServices(settingsRepo()), []);
  const language = typeof navigator === 'undefined' ? 'en' : navigator.language;
  return (
    <>
      <SectionLabel>Search</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Smarter search"
          detail="Lets search find clips by what is in them, not only their exact words"
          on={settings.aiEnrichmentEnabled}
          onToggle={(next) => write('aiEnrichmentEnabled', next)}
        />
      </CardGroup>

      {settings.aiEnrichmentEnabled ? (
        <section aria-label="What it adds">
          <SectionLabel>What it adds</SectionLabel>
          <CardGroup>
            <SettingsRow
              label="Search by meaning"
              detail={mac ? 'Find clips with words that mean the same thing' : 'Find clips with words that mean the same thing, in English'}
              on={settings.aiEmbeddingsEnabled}
              onToggle={(next) => write('aiEmbeddingsEnabled', next)}
            />
            <SettingsRow label="Text in images" detail="Find screenshots by the words in them" on={settings.aiOcrEnabled} onToggle={(next) => write('aiOcrEnabled', next)} />
            <SettingsRow label="Clip labels" detail={labelsDetail} on={settings.aiClassificationEnabled} onToggle={(next) => write('aiClassificationEnabled', next)} />
            {modelInfo?.translation === true ? (
              <SettingsRow
                label="Translated search"
                detail={`Find clips in other languages using ${language} words`}
                on={settings.aiTranslationEnabled}
                onToggle={(next) => write('aiTranslationEnabled', next)}
              />
            ) : null}
          </CardGroup>
        </section>
      ) : null}

      <section aria-label="Writing help">
        <SectionLabel>Writing help</SectionLabel>
        <CardGroup>
          <SettingsRow
            label="Smart paste"
            detail="Tidies a clip's formatting for the app you paste into. Code is left alone."
            on={settings.smartPasteEnabled}
            onToggle={(next) => write('smartPasteEnabled', next)}
          />
          <SettingsRow
            label="AI transforms"
            detail={
              mac
                ? 'Summarize, bulletize and change tone. Uses Apple Intelligence first, or a local model you choose below'
                : 'Summarize, bulletize and change tone. Runs offline, on the model below'
            }
            on={settings.aiTransformsEnabled}
            onToggle={(next) => write('aiTransformsEnabled', next)}
          />
        </CardGroup>
      </section>

      <OnDeviceAiPanel services={aiServices} />
    </>
  );
}
