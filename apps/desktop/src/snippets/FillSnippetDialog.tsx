import { useId, useMemo, useState } from 'react';
import type { FormEvent } from 'react';
import { expandSnippet } from '@vondo/core/snippets/expand';
import { snippetFields } from '@vondo/core/snippets/grammar';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';

/** The preview shows at most this many characters. */
export const FILL_PREVIEW_LIMIT = 600;

function previewOf(text: string, values: Readonly<Record<string, string>>, clipboard: string | null, variables: Readonly<Record<string, string>>): string {
  try {
    const expanded = expandSnippet(text, { fields: values, clipboard, variables }).text;
    return expanded.length > FILL_PREVIEW_LIMIT ? `${expanded.slice(0, FILL_PREVIEW_LIMIT)}…` : expanded;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

/**
 * "Fill in snippet": one input per fill-in field, prefilled with its default, and a preview of the
 * expansion. Enter or "Fill & paste" answers the values by label; Escape or "Cancel" answers nothing.
 */
export function FillSnippetDialog({
  text,
  clipboard = null,
  variables = {},
  onSubmit,
  onCancel,
}: {
  text: string;
  clipboard?: string | null;
  variables?: Readonly<Record<string, string>>;
  onSubmit: (values: Readonly<Record<string, string>>) => void;
  onCancel: () => void;
}) {
  const fields = useMemo(() => snippetFields(text), [text]);
  const [values, setValues] = useState<Record<string, string>>(() =>
    Object.fromEntries(fields.map((field) => [field.label, field.default ?? ''])),
  );
  const idPrefix = useId();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit(values);
  };

  return (
    <Dialog title="Fill in snippet" onClose={onCancel} initialFocus="input" onSubmit={submit}>
      <div className="fill-snippet">
        {fields.map((field, i) => (
          <div key={field.label} className="fill-snippet-field">
            <label htmlFor={`${idPrefix}-${i}`}>{field.label}</label>
            <input
              id={`${idPrefix}-${i}`}
              type="text"
              autoComplete="off"
              autoCorrect="off"
              spellCheck={false}
              value={values[field.label] ?? ''}
              onChange={(event) => {
                const value = event.currentTarget.value;
                setValues((current) => ({ ...current, [field.label]: value }));
              }}
            />
          </div>
        ))}
        <section aria-label="Preview" className="fill-snippet-preview">
          <h3>Preview</h3>
          <pre>{previewOf(text, values, clipboard, variables)}</pre>
        </section>
        <div className="kit-dialog-actions">
          <Button onClick={onCancel}>Cancel</Button>
          <Button type="submit" variant="primary">
            Fill &amp; paste
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
