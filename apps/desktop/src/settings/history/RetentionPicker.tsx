// The "Keep history" picker: one radio per retention choice, the current one checked.
import { RETENTION_CHOICES } from './history-text.ts';

export function RetentionPicker({ days, onChoose }: { days: number; onChoose: (days: number) => void }) {
  return (
    <div className="retention-picker" data-setting-label="Keep history">
      <div className="settings-row-text">
        <span className="settings-row-label">Keep history</span>
        <span className="settings-row-detail">Older clips are deleted automatically. Pinned clips are always kept.</span>
      </div>
      <div role="radiogroup" aria-label="Keep history" className="theme-choices">
        {RETENTION_CHOICES.map((choice) => (
          <button key={choice.days} type="button" role="radio" aria-checked={days === choice.days} className="theme-choice" onClick={() => onChoose(choice.days)}>
            {choice.label}
          </button>
        ))}
      </div>
    </div>
  );
}
