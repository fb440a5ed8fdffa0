// What every settings page is handed: the screen's one local copy of the settings document and the
// writer that changes a key in it at once and then saves it through the library.
import type { SettingsDocument } from '@vondo/core/settings/document';

/** Replaces the key in the local copy, then saves it without waiting. */
export type SettingWriter = (key: string, value: unknown) => void;

export interface SettingsPageProps {
  readonly settings: SettingsDocument;
  readonly write: SettingWriter;
}
