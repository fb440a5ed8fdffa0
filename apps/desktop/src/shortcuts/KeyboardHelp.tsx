// The keyboard help: every shortcut of the application, grouped, with its keys.
import { GLOBAL_SHORTCUTS } from '@vondo/core/shortcuts/keys';
import { acceleratorLabel, stripShortcutRows } from '../shell/labels.ts';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';
import { ShortcutChord } from '../ui/KeyCap.tsx';

export interface HelpRow {
  readonly label: string;
  readonly detail?: string;
  /** Display text of the keys; empty when the row has none. */
  readonly keys: string;
}

export interface HelpSection {
  readonly title: string;
  readonly rows: readonly HelpRow[];
}

/** A command of the in-app registry with its effective accelerator. */
export interface RegistryCommand {
  readonly group: string;
  readonly label: string;
  readonly accelerator: string;
}

const NOT_FOCUSED = "When the search box isn't focused";

/**
 * The help's sections: the global shortcuts, one per registry group in order of first appearance, then
 * the paste strip, the palette, the grid, clips and lists, and the image viewer.
 */
export function keyboardHelpSections(globals: Readonly<Record<string, string>>, commands: readonly RegistryCommand[]): HelpSection[] {
  const keys = (accelerator: string | undefined) => (accelerator === undefined || accelerator === '' ? '' : acceleratorLabel(accelerator));
  const groups: string[] = [];
  for (const command of commands) if (!groups.includes(command.group)) groups.push(command.group);
  return [
    { title: 'Anywhere on this computer', rows: GLOBAL_SHORTCUTS.map((entry) => ({ label: entry.label, keys: keys(globals[entry.setting]) })) },
    ...groups.map((group) => ({
      title: group,
      rows: commands.filter((command) => command.group === group).map((command) => ({ label: command.label, keys: keys(command.accelerator) })),
    })),
    {
      title: 'Paste strip',
      rows: [
        ...stripShortcutRows,
        { label: 'Move to the first or last clip', keys: 'Home / End', detail: NOT_FOCUSED },
        { label: 'Pin the selected clip', keys: 'P', detail: NOT_FOCUSED },
        { label: 'Delete the selected clip', keys: 'Del', detail: NOT_FOCUSED },
      ],
    },
    {
      title: 'Inside the command palette',
      rows: [
        { label: 'Move through results', keys: '↑ ↓' },
        { label: 'Run the highlighted command', keys: 'Enter' },
        { label: 'Close', keys: 'Esc' },
      ],
    },
    {
      title: 'In the clip grid',
      rows: [
        { label: 'Move between clips', keys: '← → ↑ ↓' },
        { label: 'First or last clip', keys: 'Home / End' },
        { label: 'Jump a screenful', keys: 'PgUp / PgDn' },
        { label: 'Paste the focused clip', keys: 'Enter' },
        { label: 'Paste it as plain text', keys: 'Alt+Enter' },
        { label: 'Open the focused clip', keys: 'Space' },
        { label: 'Pin, stack or copy it', keys: 'P · S · C' },
        { label: 'Add it to the selection', keys: 'X' },
        { label: 'Delete it, or the whole selection', keys: 'Del' },
        { label: 'Reorder it in Pinned', keys: 'Alt+↑ ↓' },
      ],
    },
    {
      title: 'Clips and lists',
      rows: [
        { label: 'Select a range', keys: 'Shift+click' },
        { label: 'Reorder the focused stack clip', keys: '↑ ↓' },
        { label: "Save the clip you're composing", keys: 'Ctrl+Enter' },
        { label: 'Accept a placeholder suggestion', keys: 'Tab' },
        { label: 'Close a panel, dialog or menu', keys: 'Esc' },
      ],
    },
    {
      title: 'Image viewer',
      rows: [
        { label: 'Zoom in or out', keys: '+ −' },
        { label: 'Fit to window', keys: '0' },
        { label: 'Close', keys: 'Esc' },
      ],
    },
  ];
}

export function KeyboardHelp({ sections, onChangeShortcuts, onClose }: { sections: readonly HelpSection[]; onChangeShortcuts: () => void; onClose: () => void }) {
  return (
    <Dialog title="Keyboard shortcuts" description="Press ? at any time to bring this back." onClose={onClose} width={760} initialFocus="last">
      <div className="keyboard-help thin-scroll">
        {sections.map((section) => (
          <section key={section.title} aria-label={section.title}>
            <h3 className="section-label">{section.title}</h3>
            {section.rows.map((row) => (
              <div key={row.label} className="keyboard-help-row">
                <span>
                  <span className="keyboard-help-label">{row.label}</span>
                  {row.detail === undefined ? null : <span className="keyboard-help-detail">{row.detail}</span>}
                </span>
                {row.keys === '' ? <span className="keyboard-help-unset">Not set</span> : <ShortcutChord keys={row.keys} />}
              </div>
            ))}
          </section>
        ))}
      </div>
      <div className="kit-dialog-actions keyboard-help-foot">
        <span className="keyboard-help-note">Global and in-app shortcuts can be changed. The rest belong to whatever is focused.</span>
        <Button onClick={onChangeShortcuts}>Change shortcuts</Button>
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </div>
    </Dialog>
  );
}
