import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import type { InstalledApp } from '@vondo/core';

const MAX_OPTIONS = 30;

type LoadState =
  | { readonly phase: 'idle' }
  | { readonly phase: 'loading' }
  | { readonly phase: 'loaded'; readonly apps: readonly InstalledApp[] }
  | { readonly phase: 'failed' };

const monospace = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace' } as const;
const badge = {
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  width: 24,
  height: 24,
  borderRadius: '50%',
  background: 'rgba(127, 127, 127, 0.25)',
  fontWeight: 600,
  flex: 'none',
} as const;

function matchesQuery(app: InstalledApp, query: string): boolean {
  return `${app.name}\n${app.identifier}`.toLowerCase().includes(query.toLowerCase());
}

/**
 * A searchable list of the installed applications. The list is loaded once, when the picker first
 * opens; choosing an option hands it to `onChoose` and closes the list.
 */
export function InstalledAppPicker({
  listInstalledApps,
  chosenName,
  onChoose,
}: {
  listInstalledApps: () => Promise<readonly InstalledApp[]>;
  chosenName: string;
  onChoose: (app: InstalledApp) => void;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [load, setLoad] = useState<LoadState>({ phase: 'idle' });
  const [active, setActive] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  const listId = useId();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPointerDown);
    return () => document.removeEventListener('mousedown', onPointerDown);
  }, [open]);

  const openList = () => {
    if (open) return;
    setOpen(true);
    setQuery('');
    setActive(0);
    if (load.phase !== 'idle') return;
    setLoad({ phase: 'loading' });
    listInstalledApps().then(
      (apps) => mounted.current && setLoad({ phase: 'loaded', apps }),
      () => mounted.current && setLoad({ phase: 'failed' }),
    );
  };

  const options = load.phase === 'loaded' ? load.apps.filter((app) => matchesQuery(app, query)).slice(0, MAX_OPTIONS) : [];

  const choose = (app: InstalledApp) => {
    onChoose(app);
    setOpen(false);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape' && open) {
      event.preventDefault();
      setOpen(false);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!open) return openList();
      if (options.length === 0) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setActive((index) => (index + step + options.length) % options.length);
    } else if (event.key === 'Enter' && open) {
      const app = options[active];
      if (app) {
        event.preventDefault();
        choose(app);
      }
    }
  };

  let status: string | undefined;
  if (load.phase === 'loading') status = 'Finding apps on this device…';
  else if (load.phase === 'failed') status = 'Installed apps couldn’t be loaded.';
  else if (load.phase === 'loaded' && options.length === 0) status = `No installed app matches “${query}”.`;

  const optionId = (index: number) => `${listId}-option-${index}`;

  return (
    <div ref={rootRef} className="installed-app-picker" style={{ position: 'relative' }}>
      <input
        role="combobox"
        aria-label="Choose an installed app"
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={open && options[active] ? optionId(active) : undefined}
        placeholder={load.phase === 'loading' ? 'Finding installed apps…' : 'Search installed apps…'}
        value={open ? query : chosenName}
        onFocus={openList}
        onClick={openList}
        onChange={(event) => {
          openList();
          setQuery(event.target.value);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
      />
      {open && (
        <div className="installed-app-picker-popup">
          {status !== undefined && <p role="status">{status}</p>}
          <ul id={listId} role="listbox" aria-label="Installed apps">
            {options.map((app, index) => (
              <li
                key={`${app.identifier}\n${index}`}
                id={optionId(index)}
                role="option"
                aria-selected={index === active}
                onMouseDown={(event) => event.preventDefault()}
                onMouseEnter={() => setActive(index)}
                onClick={() => choose(app)}
                style={{ display: 'flex', gap: 8, alignItems: 'center', cursor: 'pointer' }}
              >
                <span aria-hidden="true" style={badge}>
                  {(app.name.charAt(0) || 'A').toUpperCase()}
                </span>
                <span>
                  <span>{app.name}</span>
                  <br />
                  <span style={monospace}>{app.identifier}</span>
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
