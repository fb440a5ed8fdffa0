// The main window's one overlay at a time: the conceal question, the new clip composer, the command
// palette, the keyboard help or the new collection dialog.
import { lazy, Suspense } from 'react';
import type { Dispatch } from 'react';
import { concealConfirmation, revealConfirmation } from '@vondo/core/clips/conceal';
import { APP_COMMANDS } from '@vondo/core/shortcuts/app-commands';
import { GLOBAL_SHORTCUTS } from '@vondo/core/shortcuts/keys';
import type { NamedAccelerator } from '@vondo/core/shortcuts/keys';
import type { CardClip } from '../../cards/card-text.ts';
import type { ComposedClip } from '../../composer/composer-model.ts';
import type { PaletteCommand } from '../../palette/palette-model.ts';
import type { RegistryCommand } from '../../shortcuts/KeyboardHelp.tsx';
import { ConfirmDialog } from '../../ui/Dialog.tsx';
import type { NavigationAction, Overlay } from './navigation.ts';

const NewClipComposer = lazy(() => import('../../composer/NewClipComposer.tsx'));
const NewCollectionDialog = lazy(() => import('../../collections/NewCollectionDialog.tsx'));
const CommandPalette = lazy(() => import('../../palette/CommandPalette.tsx'));
// The help's sections are drawn up by its own module, so that all of it loads on first use.
const KeyboardHelp = lazy(() =>
  import('../../shortcuts/KeyboardHelp.tsx').then((module) => ({
    default: ({ globals, commands, onChangeShortcuts, onClose }: { globals: Readonly<Record<string, string>>; commands: readonly RegistryCommand[]; onChangeShortcuts: () => void; onClose: () => void }) => (
      <module.KeyboardHelp sections={module.keyboardHelpSections(globals, commands)} onChangeShortcuts={onChangeShortcuts} onClose={onClose} />
    ),
  })),
);

function ConcealConfirmation({ clip, onCancel, onConfirm }: { clip: CardClip; onCancel: () => void; onConfirm: () => void }) {
  const confirmation = clip.concealed === true ? revealConfirmation(1) : concealConfirmation(1);
  return <ConfirmDialog title={confirmation.title} body={confirmation.paragraphs.join('\n\n')} confirmLabel={confirmation.confirmLabel} onCancel={onCancel} onConfirm={onConfirm} />;
}

export interface WindowOverlaysProps {
  readonly overlay: Overlay | null;
  readonly dispatch: Dispatch<NavigationAction>;
  readonly setConcealed: (ids: readonly string[], concealed: boolean) => unknown;
  readonly snippetFolders: readonly string[];
  readonly saveComposed: (clip: ComposedClip) => Promise<void>;
  /** The palette's commands, drawn up only while it is open. */
  readonly palette: readonly PaletteCommand[];
  readonly searchFromPalette: (query: string) => Promise<PaletteCommand[]>;
  /** The settings, for the global shortcuts the help lists. */
  readonly settings: object;
  readonly shortcuts: readonly NamedAccelerator[];
  readonly openSettings: (tab: string) => void;
  readonly createCollection: (name: string, icon: string, color: string) => void;
}

export function WindowOverlays({ overlay, dispatch, setConcealed, snippetFolders, saveComposed, palette, searchFromPalette, settings, shortcuts, openSettings, createCollection }: WindowOverlaysProps) {
  const close = (kind: Overlay['kind']) => dispatch({ type: 'close-overlay', kind });
  switch (overlay?.kind) {
    case 'conceal':
      return (
        <ConcealConfirmation
          clip={overlay.clip}
          onCancel={() => close('conceal')}
          onConfirm={() => {
            close('conceal');
            void setConcealed([overlay.clip.id], overlay.clip.concealed !== true);
          }}
        />
      );
    case 'composer':
      return (
        <Suspense fallback={null}>
          <NewClipComposer initialKind={overlay.initial} snippetFolders={snippetFolders} onClose={() => close('composer')} onSave={saveComposed} />
        </Suspense>
      );
    case 'palette':
      return (
        <Suspense fallback={null}>
          <CommandPalette commands={palette} onSearch={searchFromPalette} onClose={() => close('palette')} />
        </Suspense>
      );
    case 'help':
      return (
        <Suspense fallback={null}>
          <KeyboardHelp
            globals={Object.fromEntries(GLOBAL_SHORTCUTS.map(({ setting }) => [setting, String((settings as Record<string, unknown>)[setting] ?? '')]))}
            commands={APP_COMMANDS.map((command) => ({ group: command.group, label: command.label, accelerator: shortcuts.find((entry) => entry.id === command.id)?.accelerator ?? '' }))}
            onChangeShortcuts={() => {
              close('help');
              openSettings('Shortcuts');
            }}
            onClose={() => close('help')}
          />
        </Suspense>
      );
    case 'new-collection':
      return (
        <Suspense fallback={null}>
          <NewCollectionDialog onCreate={createCollection} onClose={() => close('new-collection')} />
        </Suspense>
      );
    default:
      return null;
  }
}
