// The ignore decision: what is kept out of the library altogether, and which application rule
// governs a stored clip.

import { globMatch } from './glob.ts';
import { IgnorePatternEngineUnloaded, loadIgnorePatternEngine, matchesIgnorePattern } from './ignore-pattern.ts';
import type { CaptureDecision, IgnoreContext, IgnoreRule } from './ignore-types.ts';
import { isKnownSecretApp } from './secret-apps.ts';

/** Whether an enabled rule matches: by source app, by a link's domain, or by a pattern in the text. */
export function ruleMatches(rule: IgnoreRule, context: IgnoreContext): boolean {
  if (!rule.enabled) return false;
  switch (rule.kind) {
    case 'app':
      return !!context.sourceApp && globMatch(rule.match, context.sourceApp);
    case 'domain':
      return !!context.domain && globMatch(rule.match, context.domain);
    case 'pattern':
      try {
        return matchesIgnorePattern(rule.match, context.content);
      } catch (error) {
        // Unchecked patterns must not let a copy through as if none matched.
        if (error instanceof IgnorePatternEngineUnloaded) throw error;
        // A stored pattern that is no longer accepted never matches and never stops a capture.
        return false;
      }
    default:
      return false;
  }
}

/** Makes the rules ready for `evaluateIgnoreRules`: loads the pattern engine when an enabled pattern rule needs it. */
export async function prepareIgnoreRules(rules: readonly IgnoreRule[]): Promise<void> {
  if (rules.some((rule) => rule.enabled && rule.kind === 'pattern')) await loadIgnorePatternEngine();
}

/** The first enabled "app" rule whose glob matches the source application, whatever its action. */
export function findAppRule(sourceApp: string | null | undefined, rules: readonly IgnoreRule[]): IgnoreRule | undefined {
  if (!sourceApp) return undefined;
  return rules.find((rule) => rule.kind === 'app' && rule.enabled && globMatch(rule.match, sourceApp));
}

/**
 * Whether a capture is kept out of the library, in this order: concealed or transient content,
 * a known password manager or authenticator (rules cannot lift this), then the first matching rule.
 * "app" rules with another action than "ignore" do not refuse; their action applies to the stored
 * clip instead. Pattern rules need `prepareIgnoreRules` first.
 */
export function evaluateIgnoreRules(context: IgnoreContext, rules: readonly IgnoreRule[]): CaptureDecision {
  if (context.concealed) return { ignored: true, reason: 'concealed' };
  if (context.transient) return { ignored: true, reason: 'transient' };
  if (context.sourceApp && isKnownSecretApp(context.sourceApp)) return { ignored: true, reason: 'known-secret-app' };
  for (const rule of rules) {
    if (rule.kind === 'app' && rule.action !== undefined && rule.action !== 'ignore') continue;
    if (ruleMatches(rule, context)) return { ignored: true, reason: 'rule', ruleId: rule.id };
  }
  return { ignored: false };
}
