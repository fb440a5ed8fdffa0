// The field that renames a collection in place of its chip: opens with the name selected; Enter or
// leaving commits the trimmed name, Escape or an empty name cancels.
import { useEffect, useRef } from 'react';

export function CollectionNameInput({ initialName, onCommit, onCancel }: { initialName: string; onCommit: (name: string) => void; onCancel: () => void }) {
  const field = useRef<HTMLInputElement>(null);
  const settled = useRef(false);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const finish = (commit: boolean) => {
    if (settled.current) return;
    settled.current = true;
    const name = field.current?.value.trim() ?? '';
    if (commit && name !== '') onCommit(name);
    else onCancel();
  };
  return (
    <input
      ref={field}
      className="collection-name-input"
      type="text"
      aria-label="Collection name"
      defaultValue={initialName}
      onBlur={() => finish(true)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          finish(true);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          finish(false);
        }
      }}
    />
  );
}
