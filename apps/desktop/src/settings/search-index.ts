// The settings search: a hand-written index of the settings with words about each, and the scoring
// that ranks the entries against what the user typed. The index does not read the pages; an entry's
// label equals the label of its row, which is how the jump finds the row.
import { commandScore } from '../palette/command-score.ts';
import type { Platform } from '../shell/page.ts';
import type { SettingsTab } from './tabs.ts';

export interface SettingsSearchEntry {
  readonly tab: SettingsTab;
  readonly label: string;
  readonly detail: string;
  /** Extra words, separated by blanks. */
  readonly keywords?: string;
  /** Where the entry exists; absent means every platform. */
  readonly platforms?: readonly Platform[];
}

/** At most this many results are shown. */
export const SETTINGS_SEARCH_LIMIT = 7;

/** In this order: the order breaks ties between equal scores. */
export const SETTINGS_SEARCH_INDEX: readonly SettingsSearchEntry[] = [
  { tab: 'Appearance', label: 'Alert position', detail: 'Keep global alerts just inside the top or bottom edge' },
  { tab: 'Paste strip', label: 'Open the strip focused', detail: 'Summon the Paste Strip ready to search instead of passive', keywords: 'paste strip focus focused passive search keyboard activate summon' },
  { tab: 'General', label: 'Launch at login', detail: 'Start Vondo in the background when you sign in' },
  { tab: 'General', label: 'Low power mode', detail: 'Pause background AI work when the battery is low. Copying, pasting and sync never pause.', keywords: 'battery charge charger energy power saver throttle pause background' },
  { tab: 'General', label: 'Pause below', detail: 'Background work stops at this charge level and resumes once the battery is above it or the charger is back.', keywords: 'battery percent threshold low power floor' },
  { tab: 'General', label: 'Show clips in Spotlight', detail: 'Find clip titles from Spotlight. Secrets and full text are never included', keywords: 'spotlight search macos index metadata', platforms: ['macos'] },
  { tab: 'General', label: 'Handoff', detail: 'Continue non-sensitive items on iPhone or iPad', platforms: ['macos'] },
  { tab: 'Sync', label: 'Local network', detail: 'Devices on the same Wi-Fi sync directly. Fastest.', keywords: 'p2p peer lan same network wifi direct' },
  { tab: 'Sync', label: 'Over the internet', detail: 'An encrypted relay carries clips when your devices are apart', keywords: 'relay cloud remote internet' },
  { tab: 'Sync', label: 'Auto-copy from paired devices', detail: "When a phone saves to Vondo, place safe text clips on this device's clipboard for pasting" },
  { tab: 'Sync', label: 'Download full images', detail: 'Keep every synced picture on this computer so it opens offline. When off, a full image downloads when you open it' },
  { tab: 'Capture', label: 'Capture images', detail: 'Save screenshots + copied images' },
  { tab: 'Capture', label: 'Link previews', detail: "Fetch each copied link's title, description and icon from the site", keywords: 'rich link metadata url title favicon unfurl' },
  { tab: 'Capture', label: 'Capture files', detail: 'Save file references copied in your file manager' },
  { tab: 'Capture', label: 'Duplicate copies', detail: 'What happens when you copy something that is already in your library.' },
  { tab: 'Privacy & security', label: 'Conceal secrets by default', detail: 'Password and secret clips stay masked until you authenticate to reveal them' },
  { tab: 'Sync', label: 'Local-only mode', detail: 'Pause all sync. Clips stay on this computer until you turn it off.', keywords: 'offline no network airplane private' },
  { tab: 'Privacy & security', label: 'Search inside clip text', detail: 'Find clips by any word in them, not just the title and preview. The words go into a search index inside Vondo’s encrypted database, alongside the clips themselves. Secrets are never indexed.', keywords: 'full text index' },
  { tab: 'Privacy & security', label: 'Require system authentication', detail: 'Use Touch ID, with the Mac login password as a system fallback, before revealing concealed clips', platforms: ['macos'] },
  { tab: 'Privacy & security', label: 'Require Windows authentication', detail: 'Use Windows Hello face, fingerprint, or PIN before revealing concealed clips', platforms: ['windows'] },
  { tab: 'Privacy & security', label: 'System authentication required', detail: 'Use the desktop polkit/PAM prompt before revealing concealed clips. Your system may offer a password or fingerprint.', platforms: ['linux'] },
  { tab: 'MCP', label: 'Let AI agents use Vondo', detail: 'Agents such as Claude and Codex can search your clips and save what you ask them to remember', keywords: 'mcp ai agent claude codex cursor gemini windsurf vscode copilot model context protocol memory integration' },
  { tab: 'MCP', label: 'Read full text', detail: "Agents open a clip's whole text and find words past its preview", keywords: 'mcp agent content permission' },
  { tab: 'MCP', label: 'Save and change clips', detail: 'Agents save, edit, file and move clips to Trash', keywords: 'mcp agent write permission' },
  { tab: 'MCP', label: 'Copy a setup prompt', detail: 'Paste it into any AI agent and it connects itself to Vondo', keywords: 'mcp agent setup prompt install configure' },
  { tab: 'On-device AI', label: 'Smarter search', detail: 'Lets search find clips by what is in them, not only their exact words', keywords: 'enrich enrichment ai' },
  { tab: 'On-device AI', label: 'Search by meaning', detail: 'Find clips with words that mean the same thing', keywords: 'embeddings semantic vector multilingual' },
  { tab: 'On-device AI', label: 'Text in images', detail: 'Find screenshots by the words in them', keywords: 'ocr screenshot recognise recognize' },
  { tab: 'On-device AI', label: 'Clip labels', detail: 'Tag clips as receipts, code, addresses, links and more', keywords: 'classification classify tags categories' },
  { tab: 'On-device AI', label: 'Translated search', detail: '', keywords: 'translation translate language' },
  { tab: 'On-device AI', label: 'Smart paste', detail: "Tidies a clip's formatting for the app you paste into. Code is left alone." },
  { tab: 'On-device AI', label: 'AI transforms', detail: '' },
  { tab: 'Shortcuts', label: 'Summon paste strip', detail: '' },
  { tab: 'Shortcuts', label: 'Paste latest as plain text', detail: '' },
  { tab: 'Shortcuts', label: 'Create new clip', detail: '' },
  { tab: 'Shortcuts', label: 'Start sequential paste', detail: "Arms the queued paste stack from whichever app you're typing in." },
  { tab: 'General', label: 'Vondo updates', detail: '' },
  { tab: 'Support', label: 'Help & FAQ', detail: 'Guides, common questions and troubleshooting' },
  { tab: 'Support', label: 'Contact support', detail: '' },
  { tab: 'Support', label: 'Privacy policy', detail: 'How Vondo handles and protects your data' },
  { tab: 'Support', label: 'Terms & Conditions', detail: 'License, acceptable use, refunds and availability' },
  { tab: 'Support', label: 'Vondo website', detail: '' },
  { tab: 'Support', label: 'Download app logs', detail: 'Recent redacted app and native logs with diagnostics' },
  { tab: 'History & storage', label: 'Storage usage', detail: '' },
  { tab: 'History & storage', label: 'Unreadable clips', detail: 'Damaged rows kept for recovery or restore', keywords: 'repair database corrupted clips backup' },
  { tab: 'Backup', label: 'Back up images', detail: "Off keeps every other clip and makes backups much smaller; images are most of a library's size" },
  { tab: 'Backup', label: 'Export history…', detail: 'Save an encrypted .vondo file to Downloads' },
  { tab: 'Backup', label: 'Import backup…', detail: 'Restore a .vondo backup by merging it into your library or replacing the library' },
  { tab: 'Backup', label: 'Back up to iCloud', detail: 'Create a new encrypted snapshot for this Mac; keep its three newest', platforms: ['macos'] },
  { tab: 'Backup', label: 'Manage iCloud backups', detail: 'Restore or permanently delete a snapshot from this or another computer', platforms: ['macos'] },
  { tab: 'Backup', label: 'Back up to Google Drive', detail: 'Create a new encrypted snapshot for this computer; keep its three newest' },
  { tab: 'Backup', label: 'Manage Google Drive backups', detail: 'Restore or permanently delete a snapshot from this or another computer' },
  { tab: 'Backup', label: 'Disconnect Google Drive', detail: 'Revoke Vondo access and remove the saved credential; backups remain until deleted' },
  { tab: 'Backup', label: 'Show recovery key…', detail: 'Keep it in your password manager. A backup opens only with it, so on a new computer it is what lets you restore', keywords: 'recovery key restore new computer password manager encryption' },
  { tab: 'Backup', label: 'Use a recovery key…', detail: 'On a computer set up again: take back your key, so the backups it made open here', keywords: 'recovery key restore new computer reinstall' },
  { tab: 'Support', label: 'Discord community', detail: 'Ask questions, share how you use Vondo, and hear about new releases first', keywords: 'discord community chat server help ask feedback join' },
  { tab: 'History & storage', label: 'Clear all clips', detail: 'Move every clip to Trash; other devices follow on the next sync' },
  { tab: 'History & storage', label: 'Factory reset…', detail: 'Wipe the local database, settings, pairing identity and encryption keys' },
  { tab: 'Devices', label: 'Paired devices', detail: '', keywords: 'pair pairing add device link phone laptop qr revoke remove unpair' },
  { tab: 'File transfers', label: 'Save received files to', detail: 'The folder files sent from your other devices are saved in', keywords: 'file transfer send receive airdrop share nearby downloads folder' },
  { tab: 'File transfers', label: 'Accept without asking', detail: 'Devices whose files are saved without a prompt', keywords: 'file transfer always accept auto trust prompt ask send receive' },
  { tab: 'File transfers', label: 'Transfer history', detail: 'Clear the list of sent and received files', keywords: 'file transfer clear recent sent received list' },
  { tab: 'Appearance', label: 'Theme', detail: '', keywords: 'appearance dark light system colour color' },
  { tab: 'Appearance', label: 'Alerts', detail: '', keywords: 'notch hud top of screen banner notification saved toast overlay' },
  { tab: 'Capture', label: 'Pause capture', detail: '', keywords: 'stop start resume recording clipboard watch monitoring' },
  { tab: 'Capture', label: 'Ignored apps and patterns', detail: '', keywords: 'ignore exclude blocklist rules password manager banking regex' },
  { tab: 'History & storage', label: 'Keep history', detail: '', keywords: 'retention expiry expire how long days delete old prune' },
  { tab: 'On-device AI', label: 'Manage models', detail: '', keywords: 'download model size disk gguf embedding llm local ai remove' },
  { tab: 'Shortcuts', label: 'Keyboard shortcuts', detail: '', keywords: 'hotkey binding key combo accelerator rebind' },
  { tab: 'Trash', label: 'Deleted clips', detail: '', keywords: 'trash bin restore recover undelete purge empty' },
  { tab: 'General', label: 'Check for updates', detail: '', keywords: 'version upgrade release download install changelog' },
];

/** Score of an entry found by its words rather than its label: below every label match. */
const WORD_MATCH_BASE = -100;

/**
 * The label's fuzzy score; failing that, when every query word begins one of the words of the
 * entry's detail, keywords and tab, -100 less the number of query words; else null.
 */
export function scoreSettingsEntry(entry: SettingsSearchEntry, query: string): number | null {
  const byLabel = commandScore(entry.label, undefined, query);
  if (byLabel !== null) return byLabel;
  const words = [entry.detail, entry.keywords ?? '', entry.tab]
    .join(' ')
    .toLocaleLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((word) => word !== '');
  const wanted = query
    .toLocaleLowerCase()
    .split(/\s+/u)
    .filter((word) => word !== '');
  if (wanted.length === 0) return null;
  return wanted.every((part) => words.some((word) => word.startsWith(part))) ? WORD_MATCH_BASE - wanted.length : null;
}

export interface SettingsSearchResult {
  readonly entry: SettingsSearchEntry;
  readonly score: number;
}

/** The best entries for the query among the visible tabs on this platform; none for a blank query. */
export function searchSettings(query: string, visibleTabs: readonly string[], platform: Platform): SettingsSearchResult[] {
  const trimmed = query.trim();
  if (trimmed === '') return [];
  const results: SettingsSearchResult[] = [];
  for (const entry of SETTINGS_SEARCH_INDEX) {
    if (!visibleTabs.includes(entry.tab)) continue;
    if (entry.platforms !== undefined && !entry.platforms.includes(platform)) continue;
    const score = scoreSettingsEntry(entry, trimmed);
    if (score !== null) results.push({ entry, score });
  }
  // Array sort is stable, so equal scores keep the index order.
  results.sort((a, b) => b.score - a.score);
  return results.slice(0, SETTINGS_SEARCH_LIMIT);
}

/** The entries that name a section, a picker or a page rather than a row: the jump highlights nothing. */
export const SECTION_ENTRIES: ReadonlySet<string> = new Set([
  'Discord community',
  'Paired devices',
  'Accept without asking',
  'Theme',
  'Alerts',
  'Pause capture',
  'Ignored apps and patterns',
  'Keep history',
  'Manage models',
  'Keyboard shortcuts',
  'Deleted clips',
  'Check for updates',
]);
