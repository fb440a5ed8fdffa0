// What a copy of something already in the library does: move the existing clip to the top, keep both,
// or ignore repeats for the duplicate window (30 seconds unless changed).
import type { DuplicateBehavior } from '@vondo/core/settings/document';
import { SettingsRow } from '../ui/Rows.tsx';

const DEFAULT_WINDOW_SECONDS = 30;

export function duplicateOptions(windowSeconds: number | undefined): readonly { readonly value: DuplicateBehavior; readonly label: string }[] {
  const seconds = typeof windowSeconds === 'number' && Number.isFinite(windowSeconds) && windowSeconds > 0 ? Math.round(windowSeconds) : DEFAULT_WINDOW_SECONDS;
  return [
    { value: 'bump', label: 'Move existing to top' },
    { value: 'preserve', label: 'Preserve both' },
    { value: 'ignore-window', label: `Ignore for ${seconds} ${seconds === 1 ? 'second' : 'seconds'}` },
  ];
}

export function DuplicateCopiesSetting({
  settings,
  update,
}: {
  settings: { readonly duplicateBehavior: DuplicateBehavior; readonly duplicateWindowSeconds?: number };
  update: (key: 'duplicateBehavior', value: DuplicateBehavior) => void;
}) {
  const options = duplicateOptions(settings.duplicateWindowSeconds);
  const current = options.some((option) => option.value === settings.duplicateBehavior) ? settings.duplicateBehavior : 'bump';
  return (
    <SettingsRow
      label="Duplicate copies"
      detail="What happens when you copy something that is already in your library."
      value={
        <select
          aria-label="Duplicate copies behavior"
          className="vondo-select"
          value={current}
          onChange={(event) => update('duplicateBehavior', event.target.value as DuplicateBehavior)}
        >
          {options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      }
    />
  );
}
