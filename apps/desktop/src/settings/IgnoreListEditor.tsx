import { useId, useState } from 'react';
import type { AppRuleAction, IgnoreRule, IgnoreRuleKind, InstalledApp, NewIgnoreRule } from '@vondo/core';
import { InstalledAppPicker } from './InstalledAppPicker';

const DOMAIN_EXAMPLE = '*.mybank.com';
const PATTERN_EXAMPLE = 'sk_live_[0-9a-zA-Z]{24}';

const KIND_OPTIONS: ReadonlyArray<readonly [IgnoreRuleKind, string]> = [
  ['app', 'App'],
  ['domain', 'Domain'],
  ['pattern', 'Pattern'],
];

const ACTION_OPTIONS: ReadonlyArray<readonly [AppRuleAction, string]> = [
  ['ignore', 'Never capture'],
  ['local-only', 'Local only'],
  ['sensitive', 'Mark sensitive'],
  ['expire', 'Expire in 1 hour'],
];

const PLACEHOLDERS: Record<IgnoreRuleKind, string> = {
  app: 'com.1password.1password',
  domain: DOMAIN_EXAMPLE,
  pattern: PATTERN_EXAMPLE,
};

const HINTS: Record<IgnoreRuleKind, string> = {
  app: 'Bundle id or executable, e.g. com.1password.1password or slack.exe. * and ? wildcards allowed.',
  domain: `Host glob for link clips, e.g. ${DOMAIN_EXAMPLE}`,
  pattern: 'Regular expression matched against the clip\'s text.',
};

const PICKER_HINT = 'Choose an app and Vondo will use its exact system identifier.';
const ADD_FAILED =
  'That pattern is invalid or can take too long. Lookarounds, backreferences, and repeated groups are disabled.';

const monospace = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', fontSize: '0.85em' } as const;

function ruleSummary(rule: IgnoreRule): string {
  const base = `${rule.kind} · ${rule.match}`;
  return rule.kind === 'app' ? `${base} · ${rule.action ?? 'ignore'}` : base;
}

function IgnoreRuleRow({
  rule,
  onToggle,
  onRemove,
}: {
  rule: IgnoreRule;
  onToggle: (id: string) => void;
  onRemove: (id: string) => void;
}) {
  const name = rule.label || rule.match;
  return (
    <li className="ignore-rule" style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div>{rule.label}</div>
        <div style={monospace}>{ruleSummary(rule)}</div>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={rule.enabled}
        aria-label={`${rule.enabled ? 'Disable' : 'Enable'} ${name} ignore rule`}
        onClick={() => onToggle(rule.id)}
      >
        {rule.enabled ? 'On' : 'Off'}
      </button>
      <button type="button" title="Remove rule" onClick={() => onRemove(rule.id)}>
        <span aria-hidden="true">✕</span>
      </button>
    </li>
  );
}

/**
 * The ignore list of the settings screen's Capture page: the user's rules with switches and remove
 * buttons, and a form that adds an app, domain or pattern rule. The rules and their edits belong to
 * the library repository; this screen only renders them and dispatches.
 */
export function IgnoreListEditor({
  rules,
  onAddRule,
  onToggleRule,
  onRemoveRule,
  listInstalledApps,
}: {
  rules: readonly IgnoreRule[];
  /** Adds the rule; rejects when the repository refuses it (an invalid pattern). */
  onAddRule: (rule: NewIgnoreRule) => Promise<void> | void;
  onToggleRule: (id: string) => void;
  onRemoveRule: (id: string) => void;
  listInstalledApps: () => Promise<readonly InstalledApp[]>;
}) {
  const [formOpen, setFormOpen] = useState(false);
  const [kind, setKind] = useState<IgnoreRuleKind>('app');
  const [action, setAction] = useState<AppRuleAction>('ignore');
  const [manual, setManual] = useState(false);
  const [match, setMatch] = useState('');
  const [label, setLabel] = useState('');
  const [chosenName, setChosenName] = useState('');
  const [error, setError] = useState<string | undefined>();
  const formId = useId();
  const hintId = useId();

  const resetForm = () => {
    setKind('app');
    setAction('ignore');
    setManual(false);
    setMatch('');
    setLabel('');
    setChosenName('');
    setError(undefined);
  };

  const toggleForm = () => {
    if (formOpen) resetForm();
    setFormOpen(!formOpen);
  };

  const switchEntryMode = () => {
    setManual(!manual);
    setMatch('');
    setLabel('');
    setChosenName('');
    setError(undefined);
  };

  const add = async () => {
    const trimmed = match.trim();
    if (trimmed === '') return;
    const chosenAction = kind === 'app' ? action : 'ignore';
    const rule: NewIgnoreRule = {
      kind,
      match: trimmed,
      label: label.trim() || trimmed,
      action: chosenAction,
      ...(chosenAction === 'expire' ? { expireMinutes: 60 } : {}),
    };
    try {
      await onAddRule(rule);
    } catch {
      setError(ADD_FAILED);
      return;
    }
    resetForm();
    setFormOpen(false);
  };

  const usesPicker = kind === 'app' && !manual;
  const hint = error ?? (usesPicker ? PICKER_HINT : HINTS[kind]);

  return (
    <section className="ignore-list" aria-labelledby={`${formId}-title`}>
      <header style={{ display: 'flex', alignItems: 'baseline', gap: 12 }}>
        <div style={{ flex: 1 }}>
          <h3 id={`${formId}-title`}>Ignore list</h3>
          <p>Never capture clips from these apps or sites. Password managers stay private.</p>
        </div>
        <button type="button" aria-expanded={formOpen} aria-controls={formId} onClick={toggleForm}>
          Add rule
        </button>
      </header>

      {rules.length === 0 ? (
        <p>No custom rules. Known password managers are always blocked, even with an empty list.</p>
      ) : (
        <ul aria-label="Ignore rules" style={{ listStyle: 'none', padding: 0 }}>
          {rules.map((rule) => (
            <IgnoreRuleRow key={rule.id} rule={rule} onToggle={onToggleRule} onRemove={onRemoveRule} />
          ))}
        </ul>
      )}

      {formOpen && (
        <form
          id={formId}
          aria-label="New ignore rule"
          onSubmit={(event) => {
            event.preventDefault();
            void add();
          }}
        >
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
            <select aria-label="Ignore rule type" value={kind} onChange={(e) => setKind(e.target.value as IgnoreRuleKind)}>
              {KIND_OPTIONS.map(([value, text]) => (
                <option key={value} value={value}>
                  {text}
                </option>
              ))}
            </select>
            {kind === 'app' && (
              <select
                aria-label="Ignore rule action"
                value={action}
                onChange={(e) => setAction(e.target.value as AppRuleAction)}
              >
                {ACTION_OPTIONS.map(([value, text]) => (
                  <option key={value} value={value}>
                    {text}
                  </option>
                ))}
              </select>
            )}
            {!usesPicker && (
              <input
                aria-label="Label (optional)"
                placeholder="Label (optional)"
                value={label}
                onChange={(e) => setLabel(e.target.value)}
              />
            )}
            {usesPicker ? (
              <InstalledAppPicker
                listInstalledApps={listInstalledApps}
                chosenName={chosenName}
                onChoose={(app) => {
                  setMatch(app.identifier);
                  setLabel(app.name);
                  setChosenName(app.name);
                  setError(undefined);
                }}
              />
            ) : (
              <input
                aria-label="Match"
                aria-describedby={hintId}
                placeholder={PLACEHOLDERS[kind]}
                style={monospace}
                value={match}
                onChange={(e) => setMatch(e.target.value)}
              />
            )}
            <button type="submit" disabled={match.trim() === ''}>
              Add
            </button>
          </div>
          {kind === 'app' && (
            <button type="button" className="link-button" onClick={switchEntryMode}>
              {manual ? 'Choose installed app' : 'Enter identifier manually'}
            </button>
          )}
          <p id={hintId} role={error ? 'alert' : undefined}>
            {hint}
          </p>
        </form>
      )}
    </section>
  );
}
