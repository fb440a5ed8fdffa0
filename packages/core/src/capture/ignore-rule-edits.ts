// The ignore-rule edits of the library repository: the one-time seeding on a fresh install and the
// user's add, toggle and remove. The repository supplies the settings document, the fresh-install
// mark and the id maker; this module holds the rules' logic.

import { loadIgnorePatternEngine, validateIgnorePattern } from './ignore-pattern.ts';
import type { AppRuleAction, IgnoreRule, IgnoreRuleKind, InstalledApp } from './ignore-types.ts';
import { passwordManagerRules } from './secret-apps.ts';

/** The settings document as far as ignore rules go. */
export interface IgnoreRuleSettings {
  /** The rules in force (`ignoreRules`). */
  ignoreRules(): readonly IgnoreRule[];
  /** Stores the whole list as `ignoreRules` (the repository's `updateSetting`, which announces it). */
  saveIgnoreRules(rules: readonly IgnoreRule[]): Promise<void>;
}

/** Set when the repository started without a stored settings document. */
export interface FreshInstallMark {
  /** Answers whether this is a fresh install and clears the mark, so it answers true at most once. */
  take(): boolean;
}

/** Lists the installed applications (the platform bridge's `installedApps`). */
export type InstalledAppsProvider = () => Promise<readonly InstalledApp[]>;

export type IgnoreRuleEditDeps = {
  readonly settings: IgnoreRuleSettings;
  readonly freshInstall: FreshInstallMark;
  /** A new version-7 UUID. */
  readonly newId: () => string;
};

/** A rule as the user enters it. */
export type NewIgnoreRule = {
  readonly kind: IgnoreRuleKind;
  readonly match: string;
  readonly label: string;
  readonly action?: AppRuleAction;
  readonly expireMinutes?: number;
};

export type IgnoreRuleEdits = {
  seedIgnoreRules(listInstalledApps: InstalledAppsProvider): Promise<void>;
  addIgnoreRule(rule: NewIgnoreRule): Promise<void>;
  toggleIgnoreRule(id: string): Promise<void>;
  removeIgnoreRule(id: string): Promise<void>;
};

function isInstalledApp(value: unknown): value is InstalledApp {
  return typeof value === 'object' && value !== null && typeof (value as InstalledApp).identifier === 'string';
}

/** A mark that holds `fresh` until it is first taken. */
export function freshInstallMark(fresh: boolean): FreshInstallMark {
  let pending = fresh;
  return {
    take() {
      const was = pending;
      pending = false;
      return was;
    },
  };
}

/** The rule as stored: the entered fields, a new id, enabled. Pattern rules are validated first (their engine loaded). */
export function newIgnoreRule(rule: NewIgnoreRule, id: string): IgnoreRule {
  if (rule.kind === 'pattern') validateIgnorePattern(rule.match);
  return {
    id,
    label: rule.label,
    match: rule.match,
    kind: rule.kind,
    enabled: true,
    ...(rule.action === undefined ? {} : { action: rule.action }),
    ...(rule.expireMinutes === undefined ? {} : { expireMinutes: rule.expireMinutes }),
  };
}

export function createIgnoreRuleEdits({ settings, freshInstall, newId }: IgnoreRuleEditDeps): IgnoreRuleEdits {
  return {
    async seedIgnoreRules(listInstalledApps) {
      // The mark is taken before the first await, so a second call, even a concurrent one, does nothing.
      if (!freshInstall.take()) return;
      let installed: readonly InstalledApp[] = [];
      try {
        const listed: unknown = await listInstalledApps();
        // The list comes from the platform: keep only well-formed entries.
        if (Array.isArray(listed)) installed = listed.filter(isInstalledApp);
      } catch {
        installed = [];
      }
      await settings.saveIgnoreRules(passwordManagerRules(installed));
    },
    async addIgnoreRule(rule) {
      if (rule.kind === 'pattern') await loadIgnorePatternEngine();
      const added = newIgnoreRule(rule, newId());
      await settings.saveIgnoreRules([...settings.ignoreRules(), added]);
    },
    async toggleIgnoreRule(id) {
      await settings.saveIgnoreRules(
        settings.ignoreRules().map((rule) => (rule.id === id ? { ...rule, enabled: !rule.enabled } : rule)),
      );
    },
    async removeIgnoreRule(id) {
      await settings.saveIgnoreRules(settings.ignoreRules().filter((rule) => rule.id !== id));
    },
  };
}
