// The settings screen's tabs: their order in the navigation, the groups they sit in, the line under
// each page title and each tab's icon. A tab's id is its visible name.
import type { GlyphName } from '../ui/Glyph.tsx';

export const SETTINGS_TABS = [
  'General',
  'Capture',
  'Paste strip',
  'Shortcuts',
  'History & storage',
  'Trash',
  'Devices',
  'Sync',
  'File transfers',
  'Backup',
  'Privacy & security',
  'On-device AI',
  'MCP',
  'Appearance',
  'Support',
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number];

export interface SettingsTabGroup {
  /** The group's heading; the first group has none. */
  readonly label: string | null;
  readonly tabs: readonly SettingsTab[];
}

export const SETTINGS_TAB_GROUPS: readonly SettingsTabGroup[] = [
  { label: null, tabs: ['General'] },
  { label: 'Clipboard', tabs: ['Capture', 'Paste strip', 'Shortcuts', 'History & storage', 'Trash'] },
  { label: 'Sync & backup', tabs: ['Devices', 'Sync', 'File transfers', 'Backup'] },
  { label: 'Privacy', tabs: ['Privacy & security', 'On-device AI'] },
  { label: 'Integrations', tabs: ['MCP'] },
  { label: 'App', tabs: ['Appearance', 'Support'] },
];

export const SETTINGS_TAB_DESCRIPTIONS: Readonly<Record<SettingsTab, string>> = {
  General: 'Setup status, startup, updates and battery use.',
  Capture: 'What Vondo saves when you copy, and what it never touches.',
  'Paste strip': 'The quick picker you summon over any app to paste a clip.',
  Shortcuts: 'Keys for Vondo, in any app and inside Vondo itself.',
  'History & storage': 'How long clips are kept and how much space they take.',
  Trash: 'Deleted clips are kept for 30 days, then removed for good. Restoring one brings it back on all your devices.',
  Devices: 'Phones and computers that share your clipboard with this one.',
  Sync: 'How your clips travel between your devices.',
  'File transfers': 'Files sent between your devices: where they’re saved and who can send without asking.',
  Backup: 'Encrypted copies of your history, as files or in the cloud.',
  'Privacy & security': 'Who can see your clips, and what stays private.',
  'On-device AI': 'Smarter search and writing help that run entirely on this computer.',
  MCP: 'Let AI agents like Claude and Codex search your clips and save what you ask them to remember.',
  Appearance: 'Theme and on-screen alerts.',
  Support: 'Help, feedback, and the legal bits.',
};

export const SETTINGS_TAB_ICONS: Readonly<Record<SettingsTab, GlyphName>> = {
  General: 'settings',
  Capture: 'copy',
  'Paste strip': 'trayOut',
  Shortcuts: 'keyboard',
  'History & storage': 'clock',
  Trash: 'trash',
  Devices: 'monitor',
  Sync: 'refresh',
  'File transfers': 'send',
  Backup: 'cloud',
  'Privacy & security': 'lock',
  'On-device AI': 'sparkle',
  MCP: 'plug',
  Appearance: 'sun',
  Support: 'help',
};

export function isSettingsTab(value: string): value is SettingsTab {
  return (SETTINGS_TABS as readonly string[]).includes(value);
}
