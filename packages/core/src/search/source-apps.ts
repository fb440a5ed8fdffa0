// Names of the applications clips were copied from, as smart collections, cards and snippet settings
// show them: a display name, a letter tile with a stable hue, and a guess at the platform an
// identifier comes from.

import { sha256 } from '@noble/hashes/sha2.js';
import { genericDeviceLabel } from '../records/devices.ts';

/** Display names of well-known application identifiers (lower case). */
const APP_NAMES: ReadonlyMap<string, string> = new Map([
  ['code', 'Visual Studio Code'],
  ['com.microsoft.vscode', 'Visual Studio Code'],
  ['olk', 'Outlook'],
  ['outlook', 'Outlook'],
  ['microsoft outlook', 'Outlook'],
  ['msedge', 'Microsoft Edge'],
  ['msrdc', 'Remote Desktop'],
  ['mstsc', 'Remote Desktop'],
  ['windowsterminal', 'Windows Terminal'],
  ['explorer', 'File Explorer'],
  ['snippingtool', 'Snipping Tool'],
  ['powertoys.powerlauncher', 'PowerToys Run'],
  ['qemu-system-x86_64', 'Android Emulator'],
  ['com.android.systemui', 'System UI'],
  ['winword', 'Word'],
  ['microsoft word', 'Word'],
  ['powerpnt', 'PowerPoint'],
  ['microsoft powerpoint', 'PowerPoint'],
  ['microsoft excel', 'Excel'],
  ['ms-teams', 'Microsoft Teams'],
  ['google chrome', 'Chrome'],
]);

const SHORT_DOMAINS = 'com|org|net|io|me|app|dev|co';
const REVERSE_DOMAIN = /^[\p{L}\p{N}-]+(?:\.[\p{L}\p{N}-]+){2,}$/u;
const SHORT_DOMAIN_NAME = new RegExp(`^(?:${SHORT_DOMAINS})\\.[\\p{L}\\p{N}-]+$`, 'iu');
const ANDROID_PACKAGE = /^[a-z][a-z0-9_]*(?:\.[a-z0-9_]+){2,}$/u;
const ANDROID_SHORT_PACKAGE = new RegExp(`^(?:${SHORT_DOMAINS})\\.[a-z0-9_]+$`, 'u');

/**
 * The name shown for an application: the last path segment without ".exe" or ".app", a known
 * identifier's name, a reverse-domain identifier's last part, with its first letter upper-cased.
 * An empty name, or one holding "*" (an ignore-rule pattern), is returned as given.
 */
export function appDisplayName(raw: string): string {
  const trimmed = raw.trim();
  if (trimmed === '' || trimmed.includes('*')) return raw;
  const segment = trimmed.split(/[/\\]/u).pop() ?? trimmed;
  const bare = segment.replace(/\.(?:exe|app)$/iu, '');
  let name = bare === '' ? segment : bare;
  const known = APP_NAMES.get(name.toLowerCase());
  if (known !== undefined) return known;
  if (REVERSE_DOMAIN.test(name) || SHORT_DOMAIN_NAME.test(name)) name = name.split('.').pop() ?? name;
  const first = String.fromCodePoint(name.codePointAt(0) ?? 0);
  return name === '' ? name : first.toLocaleUpperCase() + name.slice(first.length);
}

export interface AppTile {
  readonly label: string;
  /** The label's first letter or digit, upper-cased; empty when it has none. */
  readonly initial: string;
  /** 0 to 360, stable for a name. */
  readonly hue: number;
}

/** A letter tile for an application without an icon. */
export function appTile(raw: string): AppTile {
  const shown = appDisplayName(raw).trim();
  const label = shown === '' ? raw.trim() : shown;
  const initial = /[\p{L}\p{N}]/u.exec(label)?.[0]?.toLocaleUpperCase() ?? '';
  const key = raw.trim().toLowerCase();
  const digest = sha256(new TextEncoder().encode(key === '' ? label : key));
  return { label, initial, hue: Math.round((digest[0]! / 256) * 360) };
}

/** Where an identifier probably comes from: ".exe" names Windows, a lower-case package Android, the rest Mac. */
export function appPlatformGuess(raw: string): 'Windows' | 'Android' | 'Mac' {
  const name = raw.trim();
  if (/\.exe$/iu.test(name)) return 'Windows';
  if (ANDROID_PACKAGE.test(name) || ANDROID_SHORT_PACKAGE.test(name)) return 'Android';
  return 'Mac';
}

/** Whether two application names are the same one: equal ignoring case and surrounding blanks; both must be given. */
export function sameApp(a: string | null | undefined, b: string | null | undefined): boolean {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const left = a.trim().toLowerCase();
  return left !== '' && left === b.trim().toLowerCase();
}

const DEFAULT_DEVICE_NAME = /^Vondo (macos|windows|linux|ios|android)$/u;

/** The name shown for a device: a default name ("Vondo linux") as its platform's label, any other as it is. */
export function deviceDisplayName(name: string): string {
  const platform = DEFAULT_DEVICE_NAME.exec(name.trim())?.[1];
  return platform === undefined ? name : genericDeviceLabel(platform);
}
