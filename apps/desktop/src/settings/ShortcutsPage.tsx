// The Shortcuts tab: the four global shortcuts with why one is not active, the GNOME keybinding where
// GNOME keeps global shortcuts to itself, the in-app shortcuts with reset and clear, and the paste
// strip's fixed keys. While a new combination is captured the program's own global shortcuts are
// suspended, so pressing the current one is recorded instead of run.
import { useEffect, useMemo, useState } from 'react';
import type { KeyboardEvent, ReactNode } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { APP_COMMANDS, effectiveShortcuts } from '@vondo/core/shortcuts/app-commands';
import { globalConflict, inAppAccelerator, inAppConflict, sameAccelerator, strictAccelerator } from '@vondo/core/shortcuts/keys';
import type { ShortcutContext } from '@vondo/core/shortcuts/keys';
import { useShell } from '../shell/ShellContext.tsx';
import { formatAccelerator, keyboardHelpRows } from '../shell/labels.ts';
import { ShortcutChord } from '../ui/KeyCap.tsx';
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import { useDesktopStatus } from './desktop-status.ts';
import { ShortcutCaptureField, ShortcutKeyButton } from './ShortcutKey.tsx';
import { GLOBAL_SHORTCUT_ROWS, settingText, typesCharacter, useShortcutCheck } from './shortcut-check.ts';
import type { GlobalShortcutRow, GnomeStatus } from './shortcut-check.ts';
import { useScreenState } from './screen-state.tsx';
import type { SettingsPageProps } from './setting-writer.ts';
import './shortcuts.css';

/** The last error and the row it belongs to (a setting key or an in-app command id). */
interface RowError {
  readonly owner: string;
  readonly message: string;
}

const GNOME_INSTALLED = 'A GNOME keyboard shortcut, listed in GNOME Settings under Keyboard. ';
const GNOME_OFFERED = 'GNOME on Wayland lets only GNOME own global shortcuts. Add this one to GNOME and it opens the strip.';

function Alert({ children }: { children: string }) {
  return (
    <span className="shortcut-alert" role="alert">
      {children}
    </span>
  );
}

function LinkButton({ title, onClick, children }: { title?: string; onClick: () => void; children: string }) {
  return (
    <button type="button" className="shortcut-link" {...(title === undefined ? {} : { title })} onClick={onClick}>
      {children}
    </button>
  );
}

/** Whether a press is a plain Escape, which ends a capture without a change. */
const cancels = (event: KeyboardEvent): boolean => event.key === 'Escape' && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;

export function ShortcutsPage({ settings, write }: SettingsPageProps) {
  const { platform } = useShell();
  const { capabilities } = useDesktopStatus();
  const check = useShortcutCheck(settings, capabilities, platform);
  const [error, setError] = useScreenState<RowError | null>('shortcuts.error', null);
  // The global setting or in-app command id whose new keys are awaited.
  const [capturing, setCapturing] = useState<string | null>(null);

  // Suspended while any capture runs; moving straight from one capture to another keeps them so. The
  // release follows the redraw that ends the capture, so a registration sent from the key handler
  // reaches the back end first. Leaving the page during a capture releases them too.
  const active = capturing !== null;
  useEffect(() => {
    if (!active) return undefined;
    desktopBridge.hotkey.setSuspended(true).catch(() => undefined);
    return () => {
      desktopBridge.hotkey.setSuspended(false).catch(() => undefined);
    };
  }, [active]);

  const label = (accelerator: string) => formatAccelerator(accelerator, platform);
  const appShortcuts = useMemo(() => effectiveShortcuts(settings.appShortcuts ?? {}), [settings.appShortcuts]);
  const context: ShortcutContext = {
    commands: appShortcuts,
    globals: GLOBAL_SHORTCUT_ROWS.map((row) => ({ id: row.setting, label: row.label, accelerator: settingText(settings, row.setting) })),
    label,
  };

  const start = (owner: string) => {
    setError(null);
    setCapturing(owner);
  };
  const endCapture = (owner: string) => setCapturing((current) => (current === owner ? null : current));
  const fail = (owner: string, message: string) => setError({ owner, message });
  const clearError = () => setError(null);

  const registerGlobal = async (row: GlobalShortcutRow, accelerator: string) => {
    let answer: string;
    try {
      const reply: unknown = await row.register(accelerator);
      answer = typeof reply === 'string' ? reply : '';
    } catch {
      // The window's native-error event reports it; nothing is written.
      return;
    }
    if (answer !== '') write(row.setting, answer);
    check.refresh();
    if (sameAccelerator(answer, accelerator)) {
      setError((current) => (current?.owner === row.setting ? null : current));
      return;
    }
    const shown = label(accelerator);
    const rest = answer !== '' ? ` Still using ${label(answer)}.` : ' Choose another shortcut.';
    const message = (await typesCharacter(accelerator))
      ? `${shown} types a character on your keyboard (AltGr), so Vondo leaves it to the keyboard.${rest}`
      : `${shown} is taken by another app.${rest}`;
    fail(row.setting, message);
  };

  const globalKey = (row: GlobalShortcutRow, event: KeyboardEvent) => {
    if (cancels(event)) {
      endCapture(row.setting);
      return;
    }
    const accelerator = strictAccelerator(event);
    if (accelerator === undefined) return;
    endCapture(row.setting);
    const conflict = globalConflict(row.setting, accelerator, context);
    if (conflict !== null) {
      fail(row.setting, conflict);
      return;
    }
    void registerGlobal(row, accelerator);
  };

  const appKey = (id: string, event: KeyboardEvent) => {
    if (cancels(event)) {
      endCapture(id);
      return;
    }
    const accelerator = inAppAccelerator(event);
    if (accelerator === undefined) return;
    endCapture(id);
    const conflict = inAppConflict(id, accelerator, context);
    if (conflict !== null) {
      fail(id, conflict);
      return;
    }
    clearError();
    write('appShortcuts', { ...settings.appShortcuts, [id]: accelerator });
  };

  const keyValue = (owner: string, rowLabel: string, keys: string, onKey: (event: KeyboardEvent) => void): ReactNode =>
    capturing === owner ? (
      <ShortcutCaptureField label={rowLabel} onKey={onKey} onLeave={() => endCapture(owner)} />
    ) : (
      <ShortcutKeyButton label={rowLabel} keys={keys} capturing={capturing !== null} onStart={() => start(owner)} />
    );

  const gnome = check.gnome;
  const gnomeShown = gnome !== null && (gnome.offered || gnome.installed !== null);

  const globalDetail = (row: GlobalShortcutRow, value: string): ReactNode => {
    if (error?.owner === row.setting) return <Alert>{error.message}</Alert>;
    if (row.setting === 'hotkey' && gnomeShown) return <GnomeDetail gnome={gnome} onRemoved={check.refresh} />;
    const conflict = value.trim() === '' ? null : globalConflict(row.setting, value, context);
    if (conflict !== null) return <Alert>{conflict}</Alert>;
    const problem = check.problems[row.setting];
    if (problem !== undefined) return <Alert>{problem}</Alert>;
    return row.detail;
  };

  const addToGnome = () => {
    setError(null);
    desktopBridge.hotkey.installGnomeStripShortcut(settingText(settings, 'hotkey')).then(
      () => check.refresh(),
      (failure: unknown) => fail('hotkey', `GNOME didn't take the shortcut: Error: ${failure instanceof Error ? failure.message : String(failure)}`),
    );
  };

  return (
    <>
      <SectionLabel>Global shortcuts</SectionLabel>
      <CardGroup>
        {GLOBAL_SHORTCUT_ROWS.map((row) => {
          const value = settingText(settings, row.setting);
          const offerGnome = row.setting === 'hotkey' && gnome !== null && gnome.offered && gnome.installed === null;
          return (
            <SettingsRow
              key={row.setting}
              label={row.label}
              detail={globalDetail(row, value)}
              value={
                offerGnome ? (
                  <button type="button" className="button button-secondary shortcut-gnome-add" onClick={addToGnome}>
                    Add to GNOME
                  </button>
                ) : (
                  keyValue(row.setting, row.label, value.trim() === '' ? '' : label(value), (event) => globalKey(row, event))
                )
              }
            />
          );
        })}
      </CardGroup>

      <SectionLabel>In-app shortcuts</SectionLabel>
      <CardGroup>
        {APP_COMMANDS.map((command) => {
          const accelerator = appShortcuts.find((entry) => entry.id === command.id)?.accelerator ?? '';
          const own = Object.hasOwn(settings.appShortcuts ?? {}, command.id);
          let detail: ReactNode;
          if (error?.owner === command.id) detail = <Alert>{error.message}</Alert>;
          else if (accelerator !== '') {
            const conflict = inAppConflict(command.id, accelerator, context);
            if (conflict !== null) detail = <Alert>{conflict}</Alert>;
          }
          return (
            <SettingsRow
              key={command.id}
              label={command.label}
              {...(detail === undefined ? {} : { detail })}
              value={
                <span className="shortcut-value">
                  {own ? (
                    <LinkButton
                      title="Back to the default shortcut"
                      onClick={() => {
                        const conflict = command.defaultAccelerator === '' ? null : inAppConflict(command.id, command.defaultAccelerator, context);
                        if (conflict !== null) {
                          fail(command.id, conflict);
                          return;
                        }
                        clearError();
                        const rest = { ...settings.appShortcuts };
                        delete rest[command.id];
                        write('appShortcuts', rest);
                      }}
                    >
                      Reset
                    </LinkButton>
                  ) : null}
                  {accelerator === '' ? null : (
                    <LinkButton
                      title="Remove this shortcut"
                      onClick={() => {
                        clearError();
                        write('appShortcuts', { ...settings.appShortcuts, [command.id]: '' });
                      }}
                    >
                      Clear
                    </LinkButton>
                  )}
                  {keyValue(command.id, command.label, accelerator === '' ? '' : label(accelerator), (event) => appKey(command.id, event))}
                </span>
              }
            />
          );
        })}
      </CardGroup>

      <SectionLabel>Paste strip shortcuts</SectionLabel>
      <CardGroup>
        {keyboardHelpRows(platform).map((row) => (
          <SettingsRow key={row.label} label={row.label} value={<ShortcutChord keys={row.keys} />} />
        ))}
      </CardGroup>

      <p className="settings-note">
        Click a shortcut to rebind it (Esc to cancel). If pressing a combo does nothing, another app or the system is already using it. Global
        shortcuts work anywhere on this computer and need a modifier; in-app shortcuts only work while Vondo is focused, so a single key like{' '}
        <code>?</code> is fine. Press <code>?</code> in the library for the full list. The paste strip shortcuts above work while the strip is open.
      </p>
    </>
  );
}

function GnomeDetail({ gnome, onRemoved }: { gnome: GnomeStatus; onRemoved: () => void }) {
  if (gnome.installed === null) return GNOME_OFFERED;
  return (
    <>
      {GNOME_INSTALLED}
      <LinkButton
        onClick={() => {
          // A failed removal shows nothing and does not refresh.
          desktopBridge.hotkey.removeGnomeStripShortcut().then(onRemoved, () => undefined);
        }}
      >
        Remove
      </LinkButton>
    </>
  );
}
