// The settings document: every key with its default and the kind of value it takes, the merge of a
// stored document over the defaults, and the one-time corrections of stored documents. Pure.

export type DuplicateBehavior = 'bump' | 'preserve' | 'ignore-window';

export interface MacIntegration {
  readonly spotlight: boolean;
  readonly touchId: boolean;
  readonly handoff: boolean;
  readonly [key: string]: unknown;
}

export interface WindowsIntegration {
  readonly requireHello: boolean;
  readonly [key: string]: unknown;
}

/** The user's settings, one JSON document shared by every window. */
export interface SettingsDocument {
  // Capture and duplicates
  readonly captureImages: boolean;
  readonly captureFiles: boolean;
  readonly ignoreRules: readonly unknown[];
  readonly concealSecretsByDefault: boolean;
  readonly duplicateBehavior: DuplicateBehavior;
  readonly duplicateWindowSeconds: number;
  // Paste strip, HUD and shortcuts
  readonly pasteStripOpensFocused: boolean;
  readonly smartPasteEnabled: boolean;
  readonly hudEnabled: boolean;
  readonly hudOffByDefault: boolean;
  readonly hudPosition: 'top' | 'bottom';
  /** Accelerators keep the placeholder "CmdOrCtrl". */
  readonly hotkey: string;
  readonly pastePlainHotkey: string;
  readonly createClipHotkey: string;
  readonly startStackHotkey: string;
  readonly appShortcuts: Readonly<Record<string, unknown>>;
  // Search and library
  readonly richLinkPreviews: boolean;
  readonly blockedPreviewDomains: readonly string[];
  readonly fullTextSearchEnabled: boolean;
  readonly keywordOnlySearch: boolean;
  readonly semanticMinScore: number;
  readonly hiddenSmartCollections: readonly string[];
  readonly retentionDays: number;
  readonly savedSearches: readonly unknown[];
  readonly savedPrompts: readonly unknown[];
  readonly pinnedOrder: readonly string[];
  readonly libraryDensity: 'comfortable' | 'compact';
  readonly theme: string;
  // Sync and backup
  readonly p2pSyncEnabled: boolean;
  readonly relaySyncEnabled: boolean;
  readonly localOnlyMode: boolean;
  readonly iCloudBackupEnabled: boolean;
  readonly googleDriveBackupEnabled: boolean;
  readonly backupPictures: boolean;
  /** No default: anything but false counts as on. */
  readonly downloadFullImages?: unknown;
  /** No default: the folder for received files. */
  readonly transferSaveDir?: string;
  /** No default: device ids whose file offers are accepted without asking. */
  readonly transferAutoAccept?: readonly string[];
  // Local AI
  readonly aiEnrichmentEnabled: boolean;
  readonly aiEmbeddingsEnabled: boolean;
  readonly aiOcrEnabled: boolean;
  readonly aiClassificationEnabled: boolean;
  readonly aiTranslationEnabled: boolean;
  readonly aiLinkMetadataEnabled: boolean;
  readonly aiTransformsEnabled: boolean;
  readonly aiOnlyOnWifi: boolean;
  readonly aiOnlyWhileCharging: boolean;
  readonly aiOnlyWhileIdle: boolean;
  readonly aiMinimumBatteryPercent: number;
  readonly aiPauseOnThermalPressure: boolean;
  // Agents
  readonly mcpEnabled: boolean;
  readonly mcpAllowWrite: boolean;
  readonly mcpAllowContent: boolean;
  // Platform groups, kept but not acted on here
  readonly macIntegration: MacIntegration;
  readonly windowsIntegration: WindowsIntegration;
  // Kept with their defaults and read by nothing
  readonly captureEnabled: boolean;
  readonly keyboardAutoSaveEnabled: boolean;
  readonly keyboardBackgroundCaptureEnabled: boolean;
  readonly syncEnabled: boolean;
  readonly telemetryEnabled: boolean;
  readonly lockScreenPreviewEnabled: boolean;
  // One-time markers, absent until their step has run
  readonly lowPowerDefaultsRestored?: true;
  readonly codeTypesRechecked?: true;
  readonly lostContentRestored?: true;
  readonly lostBodiesRefetched?: true;
  readonly provenBodiesResent?: true;
  /** Legacy, read only by the load correction. */
  readonly googleDriveSyncEnabled?: boolean;
  /** Keys written by other versions are kept. */
  readonly [key: string]: unknown;
}

export const SETTINGS_DEFAULTS: Readonly<SettingsDocument> = Object.freeze({
  captureImages: true,
  captureFiles: false,
  ignoreRules: [],
  concealSecretsByDefault: true,
  duplicateBehavior: 'bump',
  duplicateWindowSeconds: 30,
  pasteStripOpensFocused: true,
  smartPasteEnabled: true,
  hudEnabled: false,
  hudOffByDefault: true,
  hudPosition: 'top',
  hotkey: 'CmdOrCtrl+Alt+V',
  pastePlainHotkey: 'CmdOrCtrl+Shift+V',
  createClipHotkey: 'CmdOrCtrl+Alt+N',
  startStackHotkey: 'CmdOrCtrl+Alt+S',
  appShortcuts: {},
  richLinkPreviews: true,
  blockedPreviewDomains: [],
  fullTextSearchEnabled: false,
  keywordOnlySearch: false,
  semanticMinScore: 0.35,
  hiddenSmartCollections: [],
  retentionDays: 90,
  savedSearches: [],
  savedPrompts: [],
  pinnedOrder: [],
  libraryDensity: 'comfortable',
  theme: 'system',
  p2pSyncEnabled: true,
  relaySyncEnabled: true,
  localOnlyMode: false,
  iCloudBackupEnabled: false,
  googleDriveBackupEnabled: false,
  backupPictures: true,
  aiEnrichmentEnabled: true,
  aiEmbeddingsEnabled: true,
  aiOcrEnabled: true,
  aiClassificationEnabled: true,
  aiTranslationEnabled: true,
  aiLinkMetadataEnabled: true,
  aiTransformsEnabled: false,
  aiOnlyOnWifi: false,
  aiOnlyWhileCharging: false,
  aiOnlyWhileIdle: false,
  aiMinimumBatteryPercent: 20,
  aiPauseOnThermalPressure: true,
  mcpEnabled: false,
  mcpAllowWrite: true,
  mcpAllowContent: true,
  macIntegration: { spotlight: false, touchId: true, handoff: true },
  windowsIntegration: { requireHello: true },
  captureEnabled: true,
  keyboardAutoSaveEnabled: true,
  keyboardBackgroundCaptureEnabled: true,
  syncEnabled: true,
  telemetryEnabled: false,
  lockScreenPreviewEnabled: false,
});

// ---------------------------------------------------------------------------------------------
// Value kinds

type Check = (value: unknown) => boolean;

const isBoolean: Check = (value) => typeof value === 'boolean';
const isNumber: Check = (value) => typeof value === 'number' && Number.isFinite(value);
const isText: Check = (value) => typeof value === 'string';
const isList: Check = (value) => Array.isArray(value);
const isTextList: Check = (value) => Array.isArray(value) && value.every((item) => typeof item === 'string');
const isObject: Check = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isTrue: Check = (value) => value === true;
const anyValue: Check = () => true;
const oneOf =
  (...choices: string[]): Check =>
  (value) =>
    typeof value === 'string' && choices.includes(value);

function checkFor(defaultValue: unknown): Check {
  if (typeof defaultValue === 'boolean') return isBoolean;
  if (typeof defaultValue === 'number') return isNumber;
  if (typeof defaultValue === 'string') return isText;
  if (Array.isArray(defaultValue)) return isList;
  return isObject;
}

const CHECKS: ReadonlyMap<string, Check> = new Map<string, Check>([
  ...Object.entries(SETTINGS_DEFAULTS).map(([key, value]): [string, Check] => [key, checkFor(value)]),
  ['duplicateBehavior', oneOf('bump', 'preserve', 'ignore-window')],
  ['hudPosition', oneOf('top', 'bottom')],
  ['libraryDensity', oneOf('comfortable', 'compact')],
  ['blockedPreviewDomains', isTextList],
  ['hiddenSmartCollections', isTextList],
  ['pinnedOrder', isTextList],
  ['downloadFullImages', anyValue],
  ['transferSaveDir', isText],
  ['transferAutoAccept', isTextList],
  ['lowPowerDefaultsRestored', isTrue],
  ['codeTypesRechecked', isTrue],
  ['lostContentRestored', isTrue],
  ['lostBodiesRefetched', isTrue],
  ['provenBodiesResent', isTrue],
  ['googleDriveSyncEnabled', isBoolean],
]);

/** Whether the key is one of the document's keys (with or without a default). */
export function isSettingsKey(key: string): boolean {
  return CHECKS.has(key);
}

/** Whether the value is of the kind the key takes; unknown keys take anything. */
export function isValidSetting(key: string, value: unknown): boolean {
  const check = CHECKS.get(key);
  return check === undefined || check(value);
}

/** Refuses an unknown key or a value of the wrong kind with a message naming both. */
export function assertSetting(key: string, value: unknown): void {
  if (!CHECKS.has(key)) throw new RangeError(`Unknown setting "${key}".`);
  if (!isValidSetting(key, value)) {
    throw new TypeError(`The setting "${key}" cannot take the value ${JSON.stringify(value) ?? String(value)}.`);
  }
}

// ---------------------------------------------------------------------------------------------
// Loading

export interface MergedSettings {
  readonly document: SettingsDocument;
  /** Known keys whose stored value was of the wrong kind; their defaults were kept. */
  readonly rejected: readonly string[];
}

/**
 * The defaults overlaid with every stored key: stored values win, unknown stored keys are kept, a
 * known key whose stored value is of the wrong kind keeps its default.
 */
export function mergeOverDefaults(stored: Readonly<Record<string, unknown>> | null): MergedSettings {
  const document: Record<string, unknown> = structuredClone({ ...SETTINGS_DEFAULTS });
  const rejected: string[] = [];
  for (const [key, value] of Object.entries(stored ?? {})) {
    if (value === undefined) continue;
    if (isValidSetting(key, value)) document[key] = structuredClone(value);
    else rejected.push(key);
  }
  return { document: document as SettingsDocument, rejected };
}

/**
 * The correction applied when a window reloads a stored document: the legacy
 * `googleDriveSyncEnabled` true becomes `googleDriveBackupEnabled` true; a document whose
 * `hudOffByDefault` is not true gets the HUD turned off once. Answers the changed keys (none when
 * nothing changed).
 */
export function loadCorrection(stored: Readonly<Record<string, unknown>>): Record<string, unknown> {
  const changes: Record<string, unknown> = {};
  if (stored.googleDriveSyncEnabled === true && stored.googleDriveBackupEnabled !== true) {
    changes.googleDriveBackupEnabled = true;
    changes.googleDriveSyncEnabled = false;
  }
  if (stored.hudOffByDefault !== true) {
    changes.hudEnabled = false;
    changes.hudOffByDefault = true;
  }
  return changes;
}

/**
 * The one-time restore of low-power defaults: `aiMinimumBatteryPercent` 0 becomes 20, a false
 * `aiPauseOnThermalPressure` becomes true, and the marker is set. Nothing once the marker is set.
 */
export function lowPowerRestore(document: SettingsDocument): { changes: Record<string, unknown>; restored: string[] } | null {
  if (document.lowPowerDefaultsRestored === true) return null;
  const changes: Record<string, unknown> = {};
  if (document.aiMinimumBatteryPercent === 0) changes.aiMinimumBatteryPercent = 20;
  if (document.aiPauseOnThermalPressure === false) changes.aiPauseOnThermalPressure = true;
  const restored = Object.keys(changes);
  changes.lowPowerDefaultsRestored = true;
  return { changes, restored };
}

/** Whether full pictures are fetched from peers: anything but a stored false. */
export function downloadFullImagesOn(document: SettingsDocument): boolean {
  return document.downloadFullImages !== false;
}

// ---------------------------------------------------------------------------------------------
// Settings kept by older versions in the webview's local storage

export const LEGACY_LOCAL_KEYS = {
  savedSearches: 'vondo.saved-searches.v1',
  pinnedOrder: 'vondo.pinned-order.v1',
  libraryDensity: 'vondo.library-density',
  macIntegration: 'vondo.macos',
  windowsIntegration: 'vondo.windows',
} as const;

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * What the legacy local-storage values bring to the document: saved searches and pinned order when
 * the document has none, the library density, and the platform groups merged over the document's.
 * Unparseable values are ignored.
 */
export function legacyLocalChanges(
  document: SettingsDocument,
  read: (key: string) => string | null,
): Record<string, unknown> {
  const changes: Record<string, unknown> = {};
  const searches = parseJson(read(LEGACY_LOCAL_KEYS.savedSearches));
  if (Array.isArray(searches) && searches.length > 0 && document.savedSearches.length === 0) {
    changes.savedSearches = searches;
  }
  const pinned = parseJson(read(LEGACY_LOCAL_KEYS.pinnedOrder));
  if (isTextList(pinned) && (pinned as unknown[]).length > 0 && document.pinnedOrder.length === 0) {
    changes.pinnedOrder = pinned;
  }
  const densityText = read(LEGACY_LOCAL_KEYS.libraryDensity);
  const density = densityText === null ? undefined : (parseJson(densityText) ?? densityText);
  if (density === 'compact' || density === 'comfortable') changes.libraryDensity = density;
  const mac = parseJson(read(LEGACY_LOCAL_KEYS.macIntegration));
  if (isObject(mac)) changes.macIntegration = { ...document.macIntegration, ...(mac as object) };
  const windows = parseJson(read(LEGACY_LOCAL_KEYS.windowsIntegration));
  if (isObject(windows)) changes.windowsIntegration = { ...document.windowsIntegration, ...(windows as object) };
  return changes;
}
