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

/** A row of keys that belong to whatever is focused: label, keys, and when they apply. */
type FixedRow = readonly [label: string, keys: string, detail?: string];

const row = ([label, keys, detail]: FixedRow): HelpRow => (detail === undefined ? { label, keys } : { label, keys, detail });

const STRIP_KEYS: readonly FixedRow[] = [
  ['Move to the first or last clip', 'Home / End', NOT_FOCUSED],
  ['Pin the selected clip', 'P', NOT_FOCUSED],
  ['Delete the selected clip', 'Del', NOT_FOCUSED],
];

const FOCUSED_SECTIONS: readonly (readonly [title: string, rows: readonly FixedRow[]])[] = [
  [
    'Inside the command palette',
    [
      ['Move through results', '↑ ↓'],
      ['Run the highlighted command', 'Enter'],
      ['Close', 'Esc'],
    ],
  ],
  [
    'In the clip grid',
    [
      ['Move between clips', '← → ↑ ↓'],
      ['First or last clip', 'Home / End'],
      ['Jump a screenful', 'PgUp / PgDn'],
      ['Paste the focused clip', 'Enter'],
      ['Paste it as plain text', 'Alt+Enter'],
      ['Open the focused clip', 'Space'],
      ['Pin, stack or copy it', 'P · S · C'],
      ['Add it to the selection', 'X'],
      ['Delete it, or the whole selection', 'Del'],
      ['Reorder it in Pinned', 'Alt+↑ ↓'],
    ],
  ],
  [
    'Clips and lists',
    [
      ['Select a range', 'Shift+click'],
      ['Reorder the focused stack clip', '↑ ↓'],
      ["Save the clip you're composing", 'Ctrl+Enter'],
      ['Accept a placeholder suggestion', 'Tab'],
      ['Close a panel, dialog or menu', 'Esc'],
    ],
  ],
  [
    'Image viewer',
    [
      ['Zoom in or out', '+ −'],
      ['Fit to window', '0'],
      ['Close', 'Esc'],
    ],
  ],
];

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
    { title: 'Paste strip', rows: [...stripShortcutRows, ...STRIP_KEYS.map(row)] },
    ...FOCUSED_SECTIONS.map(([title, rows]) => ({ title, rows: rows.map(row) })),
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
