// "Which column?": the columns of an imported file, each with its first non-empty cell; the chosen
// column's cells become the stack's clips.
import { columnChoices } from '@vondo/core/paste-stack/import';
import type { StackImport } from '@vondo/core/paste-stack/import';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';

export function ColumnDialog({ parsed, onChoose, onCancel }: { parsed: StackImport; onChoose: (column: number) => void; onCancel: () => void }) {
  return (
    <Dialog title="Which column?" description="Each row of the file becomes one clip in the stack, taken from the column you pick." onClose={onCancel} width={440}>
      <div className="stack-columns">
        {columnChoices(parsed).map((choice, column) => (
          <button key={choice.name} type="button" className="stack-column-choice" onClick={() => onChoose(column)}>
            <span className="stack-column-name">{choice.name}</span>
            <span className="stack-column-sample" data-empty={choice.sample === 'Empty' ? 'true' : undefined}>
              {choice.sample}
            </span>
          </button>
        ))}
      </div>
      <div className="kit-dialog-actions">
        <Button onClick={onCancel}>Cancel</Button>
      </div>
    </Dialog>
  );
}
