// The General tab's Battery section: whether background AI work pauses on a low battery, and below
// which charge.
import { CardGroup, SectionLabel, SettingsRow } from '../ui/Rows.tsx';
import type { SettingsPageProps } from './setting-writer.ts';

export const BATTERY_THRESHOLDS = [10, 20, 30, 50] as const;
const DEFAULT_THRESHOLD = 20;

export function BatterySettings({ settings, write }: SettingsPageProps) {
  const percent = typeof settings.aiMinimumBatteryPercent === 'number' && Number.isFinite(settings.aiMinimumBatteryPercent) ? settings.aiMinimumBatteryPercent : 0;
  const on = percent > 0;
  // A stored value off the list is shown as it is, so the choice never claims another figure.
  const choices: readonly number[] = (BATTERY_THRESHOLDS as readonly number[]).includes(percent) || !on ? BATTERY_THRESHOLDS : [...BATTERY_THRESHOLDS, percent].sort((a, b) => a - b);
  return (
    <>
      <SectionLabel>Battery</SectionLabel>
      <CardGroup>
        <SettingsRow
          label="Low power mode"
          detail="Pause background AI work when the battery is low. Copying, pasting and sync never pause."
          on={on}
          onToggle={(next) => {
            write('aiMinimumBatteryPercent', next ? DEFAULT_THRESHOLD : 0);
            write('aiPauseOnThermalPressure', next);
          }}
        />
        {on ? (
          <SettingsRow
            label="Pause below"
            detail="Background work stops at this charge level and resumes once the battery is above it or the charger is back."
            value={
              <select aria-label="Pause background AI work below" className="vondo-select" value={percent} onChange={(event) => write('aiMinimumBatteryPercent', Number(event.target.value))}>
                {choices.map((choice) => (
                  <option key={choice} value={choice}>{`${choice}%`}</option>
                ))}
              </select>
            }
          />
        ) : null}
      </CardGroup>
    </>
  );
}
