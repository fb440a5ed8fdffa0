import { useId, useState } from 'react';
import { normalizeSnippetSettings } from '@vondo/core/snippets/settings';
import type { SnippetSettings as SnippetSettingsValue } from '@vondo/core/snippets/settings';
import { Button } from '../ui/Button.tsx';
import { ChipInput } from './ChipInput.tsx';
import { abbreviationNote, appsNote, variablesNote, variablesOf } from './settings-notes.ts';
import type { VariableRow } from './settings-notes.ts';

/** At most this many existing folders are offered as chips. */
export const FOLDER_SUGGESTIONS = 8;

interface Draft {
  readonly abbreviation: string;
  readonly folder: string;
  readonly aliases: readonly string[];
  readonly chosenApps: boolean;
  readonly apps: readonly string[];
  /** The list kept while "Every app" is chosen, restored by "Only chosen apps". */
  readonly rememberedApps: readonly string[];
  readonly rows: readonly VariableRow[];
}

function draftOf(value: unknown): Draft {
  const settings = normalizeSnippetSettings(value);
  const apps = settings.allowedApps ?? [];
  return {
    abbreviation: settings.abbreviation ?? '',
    folder: settings.folder ?? '',
    aliases: settings.aliases ?? [],
    chosenApps: apps.length > 0,
    apps,
    rememberedApps: apps,
    rows: Object.entries(settings.variables ?? {}).map(([name, value]) => ({ name, value })),
  };
}

function settingsOf(draft: Draft): SnippetSettingsValue {
  return normalizeSnippetSettings({
    abbreviation: draft.abbreviation,
    folder: draft.folder,
    aliases: draft.aliases,
    allowedApps: draft.chosenApps ? draft.apps : [],
    variables: variablesOf(draft.rows),
  });
}

/**
 * The snippet settings of a clip: abbreviation, folder, other names, the apps it may be pasted
 * into and its variables. Every edit reports the new settings; a commit (leaving a field, adding
 * or removing a chip, picking a folder, switching the scope, removing a variable) asks the host to
 * save them.
 */
export function SnippetSettings({
  value,
  onChange,
  onCommit,
  folders = [],
  lastApp,
  appDisplayName = (raw) => raw,
}: {
  value: unknown;
  onChange?: (settings: SnippetSettingsValue) => void;
  onCommit: (settings: SnippetSettingsValue) => void;
  /** Folders of the other snippets. */
  folders?: readonly string[];
  /** Present when the host can tell the application the user was last in; null when it could not. */
  lastApp?: () => Promise<string | null>;
  appDisplayName?: (raw: string) => string;
}) {
  const [draft, setDraft] = useState<Draft>(() => draftOf(value));
  const [lastAppNote, setLastAppNote] = useState<{ text: string; warning: boolean } | null>(null);
  const id = useId();

  const update = (next: Draft, commit: boolean) => {
    setDraft(next);
    const settings = settingsOf(next);
    onChange?.(settings);
    if (commit) onCommit(settings);
  };
  const commit = () => onCommit(settingsOf(draft));

  const folderChips = [...new Set(folders.map((folder) => folder.trim()).filter((folder) => folder !== ''))].slice(0, FOLDER_SUGGESTIONS);
  const variables = variablesNote(draft.rows);

  const addLastApp = async () => {
    const raw = ((await lastApp?.().catch(() => null)) ?? '').trim();
    if (raw === '') {
      setLastAppNote({ text: 'Vondo could not tell which app you came from. Type its name instead.', warning: true });
      return;
    }
    // The identifier is added as a whole (it may hold a comma); a name already listed in any case is not.
    if (!draft.apps.some((app) => app.toLowerCase() === raw.toLowerCase())) update({ ...draft, apps: [...draft.apps, raw] }, true);
    setLastAppNote({ text: raw, warning: false });
  };

  return (
    <section className="snippet-settings" aria-label="Snippet settings">
      <div className="field">
        <label htmlFor={`${id}-abbr`}>Abbreviation</label>
        <input
          id={`${id}-abbr`}
          type="text"
          placeholder="/addr"
          autoComplete="off"
          spellCheck={false}
          style={{ fontFamily: 'var(--font-mono, monospace)' }}
          value={draft.abbreviation}
          aria-describedby={`${id}-abbr-note`}
          onChange={(event) => update({ ...draft, abbreviation: event.currentTarget.value }, false)}
          onBlur={commit}
        />
        <p id={`${id}-abbr-note`} className="note">
          {abbreviationNote(draft.abbreviation)}
        </p>
      </div>

      <div className="field">
        <label htmlFor={`${id}-folder`}>Folder</label>
        <input
          id={`${id}-folder`}
          type="text"
          placeholder="Ungrouped"
          autoComplete="off"
          value={draft.folder}
          onChange={(event) => update({ ...draft, folder: event.currentTarget.value }, false)}
          onBlur={commit}
        />
        {folderChips.length > 0 ? (
          <div className="chips" role="group" aria-label="Existing folders">
            {folderChips.map((folder) => {
              const current = folder === draft.folder.trim();
              return (
                <button key={folder} type="button" className="chip" aria-pressed={current} onClick={() => update({ ...draft, folder: current ? '' : folder }, true)}>
                  {folder}
                </button>
              );
            })}
          </div>
        ) : null}
      </div>

      <div className="field">
        <span className="label">Other names</span>
        <ChipInput
          chips={draft.aliases}
          label="Other names"
          placeholder={draft.aliases.length > 0 ? 'Add another name…' : 'Signature, Sig, …'}
          removeLabel={(name) => `Remove the name ${name}`}
          onChange={(aliases) => update({ ...draft, aliases }, true)}
        />
        <p className="note">Extra words that find this snippet in search. Enter or comma adds one.</p>
      </div>

      <div className="field">
        <span className="label">Available in</span>
        <div role="group" aria-label="Available in" style={{ display: 'flex', gap: 8 }}>
          <Button
            aria-pressed={!draft.chosenApps}
            onClick={() => {
              if (draft.chosenApps) update({ ...draft, chosenApps: false, rememberedApps: draft.apps, apps: [] }, true);
            }}
          >
            Every app
          </Button>
          <Button
            aria-pressed={draft.chosenApps}
            onClick={() => {
              if (!draft.chosenApps) update({ ...draft, chosenApps: true, apps: draft.rememberedApps }, true);
            }}
          >
            Only chosen apps
          </Button>
        </div>
        {draft.chosenApps ? (
          <>
            <ChipInput
              chips={draft.apps}
              label="Add an app this snippet may be pasted into"
              placeholder="App name, bundle id, or Code.exe"
              chipText={appDisplayName}
              chipTitle={(raw) => (appDisplayName(raw) === raw ? undefined : raw)}
              removeLabel={(raw) => `Remove ${appDisplayName(raw)} from this snippet's apps`}
              onChange={(apps) => update({ ...draft, apps }, true)}
            />
            {lastApp !== undefined ? (
              <Button variant="ghost" onClick={() => void addLastApp()}>
                Add the app I was just in
              </Button>
            ) : null}
            {lastAppNote !== null ? (
              <p className="note" role={lastAppNote.warning ? 'alert' : 'status'} data-tone={lastAppNote.warning ? 'warning' : undefined}>
                {lastAppNote.text}
              </p>
            ) : null}
          </>
        ) : null}
        <p className="note">{appsNote(draft.chosenApps, draft.apps)}</p>
      </div>

      <div className="field">
        <span className="label">Variables</span>
        <ul className="variable-rows" aria-label="Variables">
          {draft.rows.map((row, i) => {
            const setRow = (changes: Partial<VariableRow>) =>
              update({ ...draft, rows: draft.rows.map((other, j) => (j === i ? { ...other, ...changes } : other)) }, false);
            const named = row.name.trim() === '' ? 'this variable' : row.name.trim();
            return (
              <li key={i} style={{ display: 'flex', gap: 8 }}>
                <input
                  type="text"
                  aria-label="Variable name"
                  placeholder="name"
                  autoComplete="off"
                  spellCheck={false}
                  style={{ fontFamily: 'var(--font-mono, monospace)' }}
                  value={row.name}
                  onChange={(event) => setRow({ name: event.currentTarget.value })}
                  onBlur={commit}
                />
                <input
                  type="text"
                  aria-label={`Value of ${named}`}
                  placeholder="Acme"
                  autoComplete="off"
                  value={row.value}
                  onChange={(event) => setRow({ value: event.currentTarget.value })}
                  onBlur={commit}
                />
                <Button variant="ghost" aria-label={`Remove ${named}`} onClick={() => update({ ...draft, rows: draft.rows.filter((_, j) => j !== i) }, true)}>
                  ×
                </Button>
              </li>
            );
          })}
        </ul>
        <Button variant="ghost" onClick={() => update({ ...draft, rows: [...draft.rows, { name: '', value: '' }] }, false)}>
          + Add variable
        </Button>
        <p className="note" data-tone={variables.warning ? 'warning' : undefined}>
          {variables.text}
        </p>
      </div>
    </section>
  );
}
