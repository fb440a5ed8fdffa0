// The library module as a settings page sees it: a settings document the test holds, the updates the page
// asks for recorded in order, the paired devices, and lists that never change.
export interface FakeSettingsLibrary {
  document: Record<string, unknown>;
  updates: [string, unknown][];
  devices?: unknown[];
}

export function settingsRepoModule(library: FakeSettingsLibrary) {
  const never = () => () => undefined;
  return {
    clipRepo: () => ({
      settings: {
        snapshot: () => library.document,
        subscribe: never,
        getSettings: async () => library.document,
        updateSetting: async (key: string, value: unknown) => {
          library.updates.push([key, value]);
        },
      },
      lists: { subscribeTrash: never, getTrashSnapshot: () => [] },
      devices: { snapshot: { subscribe: never, get: () => library.devices ?? [] } },
      trash: {},
    }),
  };
}
