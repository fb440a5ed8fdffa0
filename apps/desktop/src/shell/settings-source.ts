// Where the shell context reads the settings document from. The library repository provides it
// when it exists in a window; until then the theme and hotkey follow the address and local storage.

export interface ShellSettings {
  /** The summon accelerator. */
  readonly hotkey?: string;
  /** "light", "dark", "system", or the older "dynamic" (read as "system"). */
  readonly theme?: string;
}

export interface ShellSettingsSource {
  getSettingsSnapshot(): ShellSettings;
  /** Calls `listener` after every change of the settings document; answers the unsubscribe. */
  subscribeSettings(listener: () => void): () => void;
  updateSetting(key: 'theme', value: string): Promise<void>;
}

let loader: (() => Promise<ShellSettingsSource>) | null = null;

/** Registers how a window loads its library's settings; the library repository calls this. */
export function provideSettingsSource(load: () => Promise<ShellSettingsSource>): void {
  loader = load;
}

export function loadSettingsSource(): Promise<ShellSettingsSource | null> {
  return loader === null ? Promise.resolve(null) : loader();
}
