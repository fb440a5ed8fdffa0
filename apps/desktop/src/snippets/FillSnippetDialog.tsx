import { useEffect, useId, useMemo, useRef, useState } from 'react';
import type { FormEvent, KeyboardEvent as ReactKeyboardEvent } from 'react';
import { expandSnippet } from '@vondo/core/snippets/expand';
import { snippetFields } from '@vondo/core/snippets/grammar';
import { Button } from '../ui/Button.tsx';
import { keepTabInside } from './focus-trap.ts';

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
  const titleId = useId();
  const idPrefix = useId();
  const dialogRef = useRef<HTMLFormElement>(null);
  useEffect(() => dialogRef.current?.querySelector('input')?.focus(), []);

  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
      return;
    }
    keepTabInside(event, dialogRef.current);
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit(values);
  };

  return (
    <div className="dialog-layer">
      <div className="dialog-backdrop" onClick={onCancel} />
      <form ref={dialogRef} role="dialog" aria-modal="true" aria-labelledby={titleId} onKeyDown={onKeyDown} onSubmit={submit} className="fill-snippet">
        <h2 id={titleId}>Fill in snippet</h2>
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
        <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
          <Button onClick={onCancel}>Cancel</Button>
          <Button type="submit" variant="primary">
            Fill &amp; paste
          </Button>
        </div>
      </form>
    </div>
  );
}
