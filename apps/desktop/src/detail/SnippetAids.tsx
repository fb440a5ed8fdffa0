// A snippet's aids in the detail: the placeholders to insert at the caret, the fill-ins it asks for on
// paste, and the problems of its text.
import { PLACEHOLDER_MENU } from '@vondo/core/snippets/grammar';
import { lintSnippet } from '@vondo/core/snippets/lint';
import type { PlaceholderCompletion } from './usePlaceholderCompletion.ts';

export function SnippetAids({ text, placeholders, names, variables }: { text: string; placeholders: PlaceholderCompletion; names: readonly string[]; variables: Readonly<Record<string, string>> | undefined }) {
  const problems = lintSnippet(text, variables);
  return (
    <div className="detail-block">
      <div className="detail-label">Insert placeholder</div>
      <div className="detail-chips">
        {PLACEHOLDER_MENU.map((entry) => (
          <button
            key={entry.name}
            type="button"
            className="detail-chip"
            title={`Insert ${entry.insert}`}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              const from = placeholders.field.current?.selectionStart ?? text.length;
              const to = placeholders.field.current?.selectionEnd ?? text.length;
              placeholders.insertToken(entry.insert, from, to);
            }}
          >
            {entry.label}
          </button>
        ))}
      </div>
      {names.length > 0 ? <p className="detail-note">Fills in on paste: {[...new Set(names)].join(', ')}.</p> : null}
      {problems.map((problem) => (
        <div key={`${problem.start}:${problem.code}`} className={problem.severity === 'error' ? 'detail-error' : 'detail-note'}>
          {problem.severity === 'error' ? '!' : '?'} {problem.message}
        </div>
      ))}
    </div>
  );
}
