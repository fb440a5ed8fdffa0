// The Appearance tab: the theme, and the bar that appears over other apps when a clip is saved.
import type { ThemePreference } from '../shell/ShellContext.tsx';
import { useShell } from '../shell/ShellContext.tsx';
import type { Platform } from '../shell/page.ts';
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import type { SettingsPageProps } from './setting-writer.ts';

export const THEME_CHOICES: readonly { readonly value: ThemePreference; readonly label: string }[] = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

const ALERTS_LABEL: Readonly<Record<Platform, string>> = { linux: 'Global alerts', macos: 'Notch alerts', windows: 'Top-of-screen alerts' };

/** The shell context applies the choice to this window at once and saves it; other windows follow the setting. */
export function ThemePicker() {
  const { themePreference, setThemePreference } = useShell();
  return (
    <CardGroup>
      <div className="theme-picker">
        <div className="settings-row-text">
          <span className="settings-row-label">Theme</span>
          <span className="settings-row-detail">Follow the system, or pin light or dark</span>
        </div>
        <div role="radiogroup" aria-label="Theme" className="theme-choices">
          {THEME_CHOICES.map((choice) => (
            <button
              key={choice.value}
              type="button"
              role="radio"
              aria-checked={themePreference === choice.value}
              className="theme-choice"
              onClick={() => setThemePreference(choice.value)}
            >
              {choice.label}
            </button>
          ))}
        </div>
      </div>
    </CardGroup>
  );
}

export function AppearancePage({ settings, write }: SettingsPageProps) {
  const { platform } = useShell();
  const alertsOn = settings.hudEnabled === true;
  const position = settings.hudPosition ?? 'top';
  return (
    <>
      <ThemePicker />
      <SectionLabel>Alerts</SectionLabel>
      <CardGroup>
        <SettingsRow
          label={ALERTS_LABEL[platform]}
          detail="Show a bar over other apps when a clip is saved, or when a shortcut can't run"
          on={alertsOn}
          onToggle={() => write('hudEnabled', !alertsOn)}
        />
        {platform === 'linux' ? (
          <SettingsRow
            label="Alert position"
            detail="Keep global alerts just inside the top or bottom edge"
            value={
              <select aria-label="Global alert position" className="vondo-select" value={position} onChange={(event) => write('hudPosition', event.target.value)}>
                <option value="top">Top</option>
                <option value="bottom">Bottom</option>
              </select>
            }
          />
        ) : null}
      </CardGroup>
    </>
  );
}
