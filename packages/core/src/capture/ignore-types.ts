/** What an "app" rule does with a matching application's copies. */
export type AppRuleAction = 'ignore' | 'local-only' | 'sensitive' | 'expire';

export type IgnoreRuleKind = 'app' | 'domain' | 'pattern';

/** One of the user's ignore rules, as stored in the settings document under `ignoreRules`. */
export type IgnoreRule = {
  /** A version-7 UUID for rules the user adds; "ig_" and a short name for seeded rules. */
  readonly id: string;
  readonly label: string;
  /** A glob for "app" and "domain" rules, a regular expression for "pattern" rules. */
  readonly match: string;
  readonly kind: IgnoreRuleKind;
  readonly enabled: boolean;
  /** For "app" rules only; absent means "ignore". Other kinds always ignore. */
  readonly action?: AppRuleAction;
  /** Life in minutes of clips under an "expire" rule; 60 when absent. */
  readonly expireMinutes?: number;
};

/** An installed application as the platform lists it. */
export type InstalledApp = { readonly name: string; readonly identifier: string };

/** Why a capture was refused. "too-large" is added by the capture decision itself. */
export type IgnoreReason = 'concealed' | 'transient' | 'known-secret-app' | 'rule' | 'too-large';

export type CaptureDecision =
  | { readonly ignored: false }
  | { readonly ignored: true; readonly reason: IgnoreReason; readonly ruleId?: string };

/** What the ignore decision looks at for one capture. */
export type IgnoreContext = {
  readonly content: string;
  /** Identifier of the application the content came from. */
  readonly sourceApp?: string | null;
  /** A link's host (the classifier's `domain`); other kinds have none. */
  readonly domain?: string | null;
  readonly concealed?: boolean;
  readonly transient?: boolean;
};
