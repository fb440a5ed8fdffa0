// The panels a list shows when it has no card to show, and the warning banner.
import type { CSSProperties } from 'react';
import { Button } from '../ui/Button.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import type { GlyphName } from '../ui/Glyph.tsx';

type Tone = 'neutral' | 'warn' | 'danger';

interface EmptyText {
  readonly tone: Tone;
  readonly icon: GlyphName | 'illustration';
  readonly title: (name: string, query: string) => string;
  readonly body: (name: string, query: string, detail: string | undefined) => string;
  /** The name used when none is given. */
  readonly unnamed?: string;
}

const fixed = (text: string) => () => text;

const EMPTY_TEXTS = {
  'empty-library': { tone: 'neutral', icon: 'illustration', title: fixed('Nothing copied yet'), body: fixed("Copy anything on this or any synced device. It'll show up here in about a second.") },
  'empty-pinned': { tone: 'neutral', icon: 'layers', title: fixed('No pinned clips'), body: fixed('Pin clips you want to keep close and they’ll stay collected here.') },
  'empty-search': {
    tone: 'neutral',
    icon: 'illustration',
    title: fixed('Search your clips'),
    body: fixed("Type to filter across every device, or describe what you're after. Try “links from yesterday” or “code I copied last week”."),
  },
  'empty-stack': { tone: 'neutral', icon: 'layers', title: fixed('Nothing in the stack'), body: fixed('Use “Add to stack” on any clip, then paste the clips one at a time in order.') },
  'empty-snippets': {
    tone: 'neutral',
    icon: 'lines',
    title: fixed('No snippets yet'),
    body: fixed('A snippet is a clip with {{placeholders}} like {{date}} or {{cursor}} that fill in when you paste. Create one, or copy text containing tokens.'),
  },
  'empty-trash': { tone: 'neutral', icon: 'trash', title: fixed('Trash is empty'), body: fixed("Deleted clips wait here for 30 days before they're removed for good, so you can always change your mind.") },
  'empty-collection': {
    tone: 'neutral',
    icon: 'folder',
    title: (name) => `Nothing in ${name} yet`,
    body: fixed('Collections are filled by hand. Drag a clip onto this collection, or right-click one and use “Add to collection”.'),
    unnamed: 'this collection',
  },
  'empty-label': {
    tone: 'neutral',
    icon: 'tag',
    title: (name) => `Nothing is labelled ${name} any more`,
    body: fixed('Labels are applied on this device as clips are enriched. The clips that carried this one have been deleted or filed differently since.'),
    unnamed: 'this',
  },
  'empty-type': {
    tone: 'neutral',
    icon: 'layers',
    title: (name) => `No ${name} yet`,
    body: fixed('Clips are filed here by what they are, with nothing to tag by hand. Copy one and it lands here on its own.'),
    unnamed: 'clips',
  },
  'empty-smart': {
    tone: 'neutral',
    icon: 'sparkle',
    title: (name) => `Nothing in ${name} right now`,
    body: (_name, _query, detail) =>
      detail === undefined || detail === ''
        ? 'This view is built from a rule, and no clip matches it at the moment.'
        : `${detail}. No clip matches that at the moment, and this view fills and empties on its own as you work.`,
    unnamed: 'this collection',
  },
  'no-matching-filters': {
    tone: 'neutral',
    icon: 'funnel',
    title: fixed('No clips match these filters'),
    body: (name) => `Nothing in ${name} passes every filter you have set. Clear them to see what is here.`,
    unnamed: 'this view',
  },
  'no-results': { tone: 'neutral', icon: 'search', title: (_name, query) => `No matches for “${query}”`, body: fixed("Try a shorter phrase, or check a different device's history.") },
  'no-results-in-view': {
    tone: 'neutral',
    icon: 'search',
    title: (name, query) => `No matches for “${query}” in ${name}`,
    body: fixed('This search only looked here. Search all clips to look through everything.'),
    unnamed: 'this view',
  },
  offline: { tone: 'warn', icon: 'warning', title: fixed("You're offline"), body: fixed("New clips are saved locally and will sync when you're back online.") },
  'sync-paused': { tone: 'warn', icon: 'warning', title: fixed('Sync paused'), body: fixed('New clips are saved locally and will sync when you resume.') },
  'device-unpaired': { tone: 'danger', icon: 'cross', title: fixed('This device was removed'), body: fixed('It was unpaired from the account. Sign in again to reconnect.') },
  'clipboard-revoked': {
    tone: 'danger',
    icon: 'lockOff',
    title: fixed('Clipboard access needed'),
    body: fixed("The OS revoked access, likely after an update. Vondo can't capture new clips until it's re-granted."),
  },
} as const satisfies Record<string, EmptyText>;

export type EmptyKind = keyof typeof EMPTY_TEXTS;

/** The title and body of an empty state. */
export function emptyStateText(kind: EmptyKind, { name, query = '', detail }: { name?: string; query?: string; detail?: string } = {}): { title: string; body: string } {
  const entry: EmptyText = EMPTY_TEXTS[kind];
  const given = name === undefined || name === '' ? undefined : kind === 'empty-type' ? name.toLowerCase() : name;
  const shown = given ?? entry.unnamed ?? '';
  return { title: entry.title(shown, query), body: entry.body(shown, query, detail) };
}

const TONES: Readonly<Record<Tone, CSSProperties>> = {
  neutral: { background: 'color-mix(in srgb, var(--text-faint) 10%, transparent)', color: 'var(--text-faint)' },
  warn: { background: 'var(--warn-bg)', color: 'var(--warn)' },
  danger: { background: 'var(--danger-bg)', color: 'var(--danger)' },
};

function Illustration() {
  return (
    <span className="empty-illustration" aria-hidden="true">
      <span style={{ left: 8, top: 18, borderColor: 'var(--brand)', transform: 'rotate(-6deg)' }} />
      <span style={{ left: 44, top: 8, borderColor: '#d97706', animationDelay: '-2s', transform: 'rotate(5deg)' }} />
    </span>
  );
}

export interface EmptyAction {
  readonly label: string;
  readonly onClick: () => void;
}

export function EmptyState({
  kind,
  query,
  name,
  detail,
  action,
  secondaryAction,
  captureStatus,
  compact = false,
}: {
  kind: EmptyKind;
  query?: string;
  name?: string;
  detail?: string;
  action?: EmptyAction;
  secondaryAction?: EmptyAction;
  captureStatus?: { active: boolean; detail: string };
  compact?: boolean;
}) {
  const entry: EmptyText = EMPTY_TEXTS[kind];
  const text = emptyStateText(kind, { ...(name === undefined ? {} : { name }), ...(query === undefined ? {} : { query }), ...(detail === undefined ? {} : { detail }) });
  const pill = captureStatus ?? (kind === 'empty-library' && action === undefined ? { active: true, detail: 'Waiting for your first clip' } : undefined);
  return (
    <section className={compact ? 'empty-state is-compact' : 'empty-state'} data-empty-kind={kind} aria-label={text.title}>
      {entry.icon === 'illustration' ? (
        <Illustration />
      ) : (
        <span className="empty-state-tile" style={TONES[entry.tone]} aria-hidden="true">
          <Glyph name={entry.icon} size={compact ? 20 : 26} />
        </span>
      )}
      <h2 className="empty-state-title">{text.title}</h2>
      <p className="empty-state-body">{text.body}</p>
      {pill === undefined ? null : (
        <span
          className="empty-state-pill"
          style={pill.active ? { background: 'color-mix(in srgb, var(--brand) 12%, transparent)', color: 'var(--brand)' } : { background: 'var(--warn-bg)', color: 'var(--warn)' }}
        >
          <Glyph name={pill.active ? 'clock' : 'warning'} size={13} />
          {pill.detail}
        </span>
      )}
      {action === undefined ? null : (
        <Button variant="primary" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
      {secondaryAction === undefined ? null : (
        <button type="button" className="text-button" onClick={secondaryAction.onClick}>
          {secondaryAction.label}
        </button>
      )}
    </section>
  );
}

/** A strip in the warning colours with a title and a body. */
export function WarningBanner({ title, body }: { title: string; body: string }) {
  return (
    <div className="warning-banner" role="status">
      <Glyph name="warning" size={16} />
      <div>
        <div className="warning-banner-title">{title}</div>
        <div className="warning-banner-body">{body}</div>
      </div>
    </div>
  );
}
