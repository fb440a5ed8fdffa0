// A snippet's settings in the detail: the editor's latest settings, saved when they differ from the
// stored ones (and once more as the panel closes), and a preview of the snippet as it would paste.
import { useCallback, useRef, useState } from 'react';
import { sameSnippetSettings, snippetSettingsSummary } from '@vondo/core/snippets/settings';
import type { SnippetSettings as SnippetSettingsValue } from '@vondo/core/snippets/settings';
import type { CardClip } from '../cards/card-text.ts';
import { SnippetSettings } from '../snippets/SnippetSettings.tsx';
import { DetailSection } from './parts.tsx';
import { useDetailServices } from './services.tsx';

export interface SnippetDraft {
  readonly value: unknown;
  readonly set: (next: unknown) => void;
  /** Stores the settings unless they are the ones stored already. */
  readonly save: (next: unknown) => void;
}

export function useSnippetDraft(clip: CardClip): SnippetDraft {
  const services = useDetailServices();
  const [value, setValue] = useState<unknown>(clip.snippet);
  const saved = useRef<unknown>(clip.snippet);
  const save = useCallback(
    (next: unknown) => {
      if (sameSnippetSettings(next, saved.current)) return;
      saved.current = next;
      void services.updateSnippetSettings(clip.id, next as Readonly<Record<string, unknown>>).catch(() => undefined);
    },
    [services, clip.id],
  );
  return { value, set: setValue, save };
}

export function SnippetSection({ draft, folders, preview }: { draft: SnippetDraft; folders: readonly string[]; preview: string | undefined }) {
  const services = useDetailServices();
  return (
    <DetailSection icon="tag" title="Snippet settings" summary={snippetSettingsSummary(draft.value)}>
      <SnippetSettings
        value={draft.value}
        folders={folders}
        lastApp={services.targetApp}
        onChange={(next: SnippetSettingsValue) => draft.set(next)}
        onCommit={(next: SnippetSettingsValue) => {
          draft.set(next);
          draft.save(next);
        }}
      />
      {preview === undefined ? null : (
        <>
          <div className="detail-label">Preview</div>
          <pre className="detail-output thin-scroll" data-testid="snippet-preview">
            {preview}
          </pre>
        </>
      )}
    </DetailSection>
  );
}
