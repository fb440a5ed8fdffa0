// Applications whose content is never captured, and the password-manager table from which a fresh
// install seeds its ignore rules.

import { globMatch } from './glob.ts';
import type { IgnoreRule, InstalledApp } from './ignore-types.ts';

/** Content from these is never captured, whatever the user's rules say. */
export const knownSecretApps: readonly string[] = [
  'com.1password.1password',
  'com.1password.7',
  'com.agilebits.onepassword7',
  '1password',
  '1password.exe',
  'com.bitwarden.desktop',
  'com.bitwarden.desktop.autofill',
  'com.bitwarden.desktop.share-extension',
  'com.bitwarden',
  'bitwarden',
  'bitwarden.exe',
  'com.apple.keychainaccess',
  'keychain access',
  'com.lastpass.lastpass',
  'lastpass',
  'lastpass.exe',
  'com.dashlane.dashlane',
  'dashlane',
  'dashlane.exe',
  'com.callpod.keeper',
  'keeper',
  'keeper.exe',
  'org.keepassxc.keepassxc',
  'keepassxc',
  'keepassxc.exe',
  'in.sinew.Enpass-Desktop',
  'enpass',
  'enpass.exe',
  'com.x8bit.bitwarden',
  'com.onepassword.android',
  'com.onepassword.android.autofill',
  'com.agilebits.onepassword',
  'com.lastpass.lpandroid',
  'com.dashlane',
  'com.keepersecurity.webvault',
  'com.keepassdroid',
  'com.kunzisoft.keepass.free',
  'me.proton.android.pass',
  'com.google.android.apps.authenticator2',
];

export type PasswordManagerEntry = {
  readonly id: string;
  readonly label: string;
  /** Identifier globs, tried in order; the first that matches an installed app becomes the rule. */
  readonly globs: readonly string[];
};

export const passwordManagers: readonly PasswordManagerEntry[] = [
  { id: 'ig_1password', label: '1Password', globs: ['com.1password.*', 'com.agilebits.*', 'com.onepassword.*', '1password*.exe', '1password'] },
  { id: 'ig_bitwarden', label: 'Bitwarden', globs: ['com.bitwarden.*', 'com.x8bit.bitwarden*', 'bitwarden.exe', 'bitwarden'] },
  { id: 'ig_lastpass', label: 'LastPass', globs: ['com.lastpass.*', 'lastpass.exe', 'lastpass'] },
  { id: 'ig_dashlane', label: 'Dashlane', globs: ['com.dashlane*', 'dashlane.exe', 'dashlane'] },
  { id: 'ig_keepassxc', label: 'KeePassXC', globs: ['org.keepassxc.*', 'keepassxc.exe', 'keepassxc'] },
  { id: 'ig_keepassdx', label: 'KeePassDX', globs: ['com.kunzisoft.keepass.*', 'com.keepassdroid'] },
  { id: 'ig_keeper', label: 'Keeper', globs: ['com.callpod.keeper*', 'com.keepersecurity.*', 'keeper.exe', 'keeperpasswordmanager'] },
  { id: 'ig_enpass', label: 'Enpass', globs: ['in.sinew.enpass*', 'enpass.exe', 'enpass'] },
  { id: 'ig_proton_pass', label: 'Proton Pass', globs: ['me.proton.pass*', 'me.proton.android.pass*', 'proton pass.exe', 'proton-pass'] },
  { id: 'ig_authenticator', label: 'Google Authenticator', globs: ['com.google.android.apps.authenticator2'] },
  { id: 'ig_keychain', label: 'Keychain Access', globs: ['com.apple.keychainaccess'] },
];

/**
 * A comparable key for an application identifier: trimmed, without an "android-app://" or
 * "file://" scheme, only the last path segment, without ".app" or ".desktop", lower case. A desktop
 * file path, a bundle id and a bare process name of one application compare alike.
 */
export function appIdentifierKey(identifier: string): string {
  let key = identifier.trim().replace(/^(?:android-app|file):\/\//i, '');
  key = key.slice(Math.max(key.lastIndexOf('/'), key.lastIndexOf('\\')) + 1);
  return key.replace(/\.(?:app|desktop)$/i, '').toLowerCase();
}

const KNOWN_SECRET_KEYS: readonly string[] = knownSecretApps.map(appIdentifierKey);

/** The key equals a built-in one, or extends it by a dotted prefix or suffix. */
export function isKnownSecretApp(identifier: string): boolean {
  const key = appIdentifierKey(identifier);
  if (key === '') return false;
  return KNOWN_SECRET_KEYS.some((known) => key === known || key.startsWith(`${known}.`) || key.endsWith(`.${known}`));
}

/** One enabled "app" rule per password manager that is installed, in table order. */
export function passwordManagerRules(installed: readonly InstalledApp[]): IgnoreRule[] {
  const rules: IgnoreRule[] = [];
  for (const manager of passwordManagers) {
    const glob = manager.globs.find((g) => installed.some((app) => globMatch(g, app.identifier)));
    if (glob !== undefined) rules.push({ id: manager.id, label: manager.label, match: glob, kind: 'app', enabled: true });
  }
  return rules;
}
