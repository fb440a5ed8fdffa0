// The key store of one window: the device identity, the current group key and the retired keys, loaded
// from the system secret store (the desktop shell's `secure_store_*` commands) or, in a plain browser,
// from the page's local storage under the same item names.
//
// Retired keys stay so that older records and blobs keep opening. They are kept as JSON arrays in
// `vondo.retiredGroupKeys`, continued in `vondo.retiredGroupKeys.1`, `.2`, … once an item would pass
// 1024 characters; reading stops at the first absent item. Retentions run one after another, so two
// cannot append to the same item from stale copies.
//
// The identity and the first group key are written only where absent (the back end checks and writes
// under one lock), so windows that start together on a new installation end with one of each.

import { SerialQueue } from '../queues/serial-queue.ts';
import { isValidGroupKey, newGroupKey, plainGroupKey, type GroupKey } from './group-key.ts';
import { checkIdentity, isValidIdentity, newIdentity, type DeviceIdentity } from './identity.ts';
import type { InvokeCommand } from '../transport/shell.ts';

/** The page's local storage, or anything with its three methods. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const IDENTITY_ITEM = 'vondo.identity';
export const GROUP_KEY_ITEM = 'vondo.groupKey';
export const KEYS_INITIALIZED_ITEM = 'vondo.keys.initialized';
export const ROTATION_CHECKPOINT_ITEM = 'vondo.groupKeyTransition';
export const RETIRED_KEYS_ITEM = 'vondo.retiredGroupKeys';

/** Item n of the retired keys: the unnumbered item, then ".1", ".2", … */
export function retiredKeysItem(n: number): string {
  return n === 0 ? RETIRED_KEYS_ITEM : `${RETIRED_KEYS_ITEM}.${n}`;
}

const MAX_RETIRED_ITEM_LENGTH = 1024;

const NOT_SET_UP = 'Vondo hasn’t finished setting up its encryption keys yet. Open Vondo and try again.';
const IDENTITY_INVALID = "Vondo's device identity is invalid. Reset this installation and pair it again.";
const IDENTITY_DAMAGED = "Vondo's device identity is damaged. Reset this installation and pair it again.";
const KEY_DAMAGED = "Vondo's encryption key is damaged. Restore it before continuing.";
const KEY_INVALID = "Vondo's encryption key is invalid. Restore it before continuing.";
const KEY_LOST =
  "Vondo's encryption key is missing. Restore it from a paired device or encrypted backup before continuing.";
const NO_IDENTITY_HERE = "This window does not hold Vondo's device identity.";
const NO_NATIVE_STORE = 'Vondo could not initialize secure native storage. Restart the app and try again.';
const NATIVE_STORE_UNREACHABLE = 'Vondo could not reach secure native storage. Restart the app and try again.';

const KEY_SETUP_ERRORS: ReadonlySet<string> = new Set([
  NOT_SET_UP,
  IDENTITY_INVALID,
  IDENTITY_DAMAGED,
  KEY_DAMAGED,
  KEY_INVALID,
  KEY_LOST,
  NO_NATIVE_STORE,
  NATIVE_STORE_UNREACHABLE,
]);

/** Whether the error is one of the key store's own: the keys are not set up, lost, damaged or unreachable. */
export function isKeySetupError(error: unknown): boolean {
  return error instanceof Error && KEY_SETUP_ERRORS.has(error.message);
}

/** A group-key rotation under way (written before its first change, removed when it ends). */
export interface RotationCheckpoint {
  readonly version: 1;
  readonly oldGroup: GroupKey;
  readonly newGroup: GroupKey;
  readonly revokedDeviceId: string;
  /** ISO-8601. */
  readonly startedAt: string;
  readonly phase: 'prepared' | 'committing';
}

export interface KeyStoreEnvironment {
  /** Whether the page runs inside the desktop shell (decided once by the caller). */
  readonly insideShell: boolean;
  /**
   * Inside the shell: gives the shell's command function, or undefined when the shell's bridge object
   * has none. Called at most once, on the first secret-store access.
   */
  readonly loadInvoke?: () => InvokeCommand | undefined | Promise<InvokeCommand | undefined>;
  /** The page's local storage; null or absent where there is none. */
  readonly localStorage?: KeyValueStorage | null;
  /**
   * False for a window that only reads the library (the paste strip): it opens the keys that exist and
   * never makes an identity or a group key, whatever its callers ask. Default true.
   */
  readonly createKeys?: boolean;
  /**
   * False inside the shell for a window the back end does not give the device identity (the paste
   * strip): hydration loads the group keys alone, and `getIdentity` fails. Default true.
   */
  readonly loadsIdentity?: boolean;
  /** The storage engine keeps its `group` and `groups` equal to these. */
  readonly onKeysChanged?: (group: GroupKey, groups: readonly GroupKey[]) => void;
  /** Tells the storage layer which key is active after another window changed it. */
  readonly setActiveGroupKey?: (group: GroupKey) => void | Promise<void>;
}

function errorWithCause(message: string, cause: unknown): Error {
  return new Error(message, { cause });
}

function parseOr(text: string, message: string): unknown {
  try {
    return JSON.parse(text);
  } catch (cause) {
    throw errorWithCause(message, cause);
  }
}

/** Keeps the first key of each id, in order. */
function flatten(items: readonly (readonly GroupKey[])[]): GroupKey[] {
  const seen = new Set<string>();
  const out: GroupKey[] = [];
  for (const item of items) {
    for (const key of item) {
      if (seen.has(key.id)) continue;
      seen.add(key.id);
      out.push(key);
    }
  }
  return out;
}

function sameIds(a: readonly GroupKey[], b: readonly GroupKey[]): boolean {
  return a.length === b.length && a.every((key, i) => key.id === b[i]?.id);
}

export class KeyStore {
  readonly #env: KeyStoreEnvironment;
  #invoke: Promise<InvokeCommand | undefined> | undefined;
  #identity: DeviceIdentity | undefined;
  #group: GroupKey | undefined;
  #retired: GroupKey[] = [];
  #hydrating: Promise<void> | undefined;
  readonly #retentions = new SerialQueue();

  constructor(env: KeyStoreEnvironment) {
    this.#env = env;
  }

  // ---- Loading ----

  /**
   * Loads the identity, the current key and the retired keys; with `create` (the default) makes the
   * identity and the first group key of a new installation. Does nothing once loaded. A group key that
   * was lost on an installation that had one is an error, never silently replaced.
   */
  hydrateKeys(options: { readonly create?: boolean } = {}): Promise<void> {
    if ((this.#identity || this.#withoutIdentity()) && this.#group) return Promise.resolve();
    // Callers that start together share one hydration, so a first start makes one identity, not two.
    const create = (options.create ?? true) && this.#env.createKeys !== false;
    this.#hydrating ??= this.#hydrate(create).finally(() => {
      this.#hydrating = undefined;
    });
    return this.#hydrating;
  }

  async #hydrate(create: boolean): Promise<void> {
    // The group key and the retired keys are read while the identity loads (each read is a trip to the
    // secret store). A key absent from the early read is looked for again below, as before.
    const groupRead = this.#secretGet(GROUP_KEY_ITEM);
    const retiredRead = this.#readRetiredItems();
    groupRead.catch(() => undefined);
    retiredRead.catch(() => undefined);
    const identity = this.#withoutIdentity() ? undefined : await checkIdentity(await this.#loadIdentity(create));
    if (identity === null) throw new Error(IDENTITY_INVALID);

    let stored = await groupRead;
    if (stored === null && (await this.#secretGet(KEYS_INITIALIZED_ITEM)) === '1') {
      // Another window may have made the first key between the two reads (it writes the key before
      // the marker); only a key still absent now was lost.
      stored = await this.#secretGet(GROUP_KEY_ITEM);
      if (stored === null) throw new Error(KEY_LOST);
    }
    if (stored === null) {
      if (!create) throw new Error(NOT_SET_UP);
      // Windows starting together each offer a key; the first one written is the one all of them use.
      stored = await this.#secretCreate(GROUP_KEY_ITEM, JSON.stringify(newGroupKey()));
      await this.#secretSet(KEYS_INITIALIZED_ITEM, '1');
    }
    const parsed = parseOr(stored, KEY_DAMAGED);
    if (!isValidGroupKey(parsed)) throw new Error(KEY_INVALID);
    const group = plainGroupKey(parsed);

    const retired = flatten(await retiredRead);
    if (identity !== undefined) this.#identity = { privateKey: identity.privateKey, publicKey: identity.publicKey };
    this.#group = group;
    this.#retired = retired;
    this.#announce();
  }

  async #loadIdentity(create: boolean): Promise<unknown> {
    let text = await this.#secretGet(IDENTITY_ITEM);
    if (text === null && this.#env.insideShell) {
      const local = this.#localGet(IDENTITY_ITEM);
      if (local !== null) {
        text = local;
        if (create) {
          // An identity from before the secret store moves into it (unless another window was first).
          text = await this.#secretCreate(IDENTITY_ITEM, local);
          this.#localRemove(IDENTITY_ITEM);
        }
      }
    }
    if (text !== null) return JSON.parse(text);
    if (!create) throw new Error(NOT_SET_UP);
    // As with the group key: of the windows starting together, the first identity written wins.
    return JSON.parse(await this.#secretCreate(IDENTITY_ITEM, JSON.stringify(newIdentity())));
  }

  /** Whether this window works without the device identity (see `loadsIdentity`). */
  holdsIdentity(): boolean {
    return !this.#withoutIdentity();
  }

  #withoutIdentity(): boolean {
    return this.#env.insideShell && this.#env.loadsIdentity === false;
  }

  getIdentity(): DeviceIdentity {
    if (this.#identity) return this.#identity;
    if (this.#withoutIdentity()) throw new Error(NO_IDENTITY_HERE);
    if (this.#env.insideShell) throw new Error('Keys not hydrated. Call hydrateKeys() before getIdentity()');
    const stored = this.#localGet(IDENTITY_ITEM);
    if (stored === null) {
      this.#identity = newIdentity();
      this.#localSet(IDENTITY_ITEM, JSON.stringify(this.#identity));
      return this.#identity;
    }
    const parsed = parseOr(stored, IDENTITY_DAMAGED);
    if (!isValidIdentity(parsed)) throw new Error(IDENTITY_INVALID);
    this.#identity = { privateKey: parsed.privateKey, publicKey: parsed.publicKey };
    return this.#identity;
  }

  getGroupKey(): GroupKey {
    if (this.#group) return this.#group;
    if (this.#env.insideShell) throw new Error('Keys not hydrated. Call hydrateKeys() before getGroupKey()');
    const stored = this.#localGet(GROUP_KEY_ITEM);
    if (stored === null) {
      this.#group = newGroupKey();
      this.#localSet(GROUP_KEY_ITEM, JSON.stringify(this.#group));
      return this.#group;
    }
    const parsed = parseOr(stored, KEY_DAMAGED);
    if (!isValidGroupKey(parsed)) throw new Error(KEY_INVALID);
    this.#group = plainGroupKey(parsed);
    return this.#group;
  }

  /** The current key followed by the retired keys of other ids. */
  allGroupKeys(): GroupKey[] {
    const current = this.getGroupKey();
    return [current, ...this.#retired.filter((key) => key.id !== current.id)];
  }

  // ---- Changing keys ----

  /** Adds a key to the retired keys; a key whose id is already retired changes nothing. */
  retainGroupKey(group: GroupKey): Promise<void> {
    return this.#retentions.run(() => this.#retain(group));
  }

  async #retain(group: GroupKey): Promise<void> {
    if (!isValidGroupKey(group)) throw new Error('Refusing to retain an invalid group key.');
    if (this.#retired.some((key) => key.id === group.id)) return;
    const items = await this.#readRetiredItems();
    if (!items.some((item) => item.some((key) => key.id === group.id))) {
      const key = plainGroupKey(group);
      const last = items.length - 1;
      const grown = last >= 0 ? [...(items[last] as GroupKey[]), key] : undefined;
      if (grown && JSON.stringify(grown).length <= MAX_RETIRED_ITEM_LENGTH) {
        await this.#secretSet(retiredKeysItem(last), JSON.stringify(grown));
        items[last] = grown;
      } else {
        await this.#secretSet(retiredKeysItem(items.length), JSON.stringify([key]));
        items.push([key]);
      }
    }
    this.#retired = flatten(items);
    if (this.#group) this.#announce();
  }

  /** Makes a key current; the key it replaces is retired first. */
  async installGroupKey(group: GroupKey): Promise<void> {
    if (!isValidGroupKey(group)) throw new Error('Refusing to save an invalid group key.');
    const previous = this.#group;
    if (previous && previous.id !== group.id) await this.retainGroupKey(previous);
    this.#group = plainGroupKey(group);
    this.#announce();
    await this.#secretSet(GROUP_KEY_ITEM, JSON.stringify(this.#group));
    await this.#secretSet(KEYS_INITIALIZED_ITEM, '1');
  }

  /** Picks up a key another window or the sync layer installed; true when the current key changed. */
  async reloadGroupKey(): Promise<boolean> {
    // Both items are read at once (each read is a trip to the secret store). A rotation retires the old key
    // before it writes the new one, so after a new key the retired keys are read once more.
    const retiredRead = this.#readRetiredItems();
    retiredRead.catch(() => undefined);
    const stored = await this.#secretGet(GROUP_KEY_ITEM);
    if (stored === null) throw new Error("Vondo's encryption key is missing.");
    const parsed = parseOr(stored, "Vondo's encryption key is damaged.");
    if (!isValidGroupKey(parsed)) throw new Error("Vondo's encryption key is invalid.");

    let retiredChanged = false;
    try {
      const items = this.#group && parsed.id === this.#group.id ? await retiredRead : await this.#readRetiredItems();
      if (items.length > 0) {
        const retired = flatten(items);
        retiredChanged = !sameIds(retired, this.#retired);
        this.#retired = retired;
      }
    } catch {
      // Unreadable retired keys: keep the ones already loaded.
    }

    if (this.#group && parsed.id === this.#group.id) {
      if (retiredChanged) this.#announce();
      return false;
    }
    this.#group = plainGroupKey(parsed);
    this.#announce();
    await this.#env.setActiveGroupKey?.(this.#group);
    return true;
  }

  // ---- Rotation checkpoint ----

  async saveRotationCheckpoint(checkpoint: RotationCheckpoint | null): Promise<void> {
    if (checkpoint === null) {
      await this.#secretRemove(ROTATION_CHECKPOINT_ITEM);
    } else {
      await this.#secretSet(ROTATION_CHECKPOINT_ITEM, JSON.stringify(checkpoint));
    }
  }

  async loadRotationCheckpoint(): Promise<RotationCheckpoint | null> {
    const stored = await this.#secretGet(ROTATION_CHECKPOINT_ITEM);
    if (stored === null) return null;
    const invalid = "Vondo's key-rotation recovery record is invalid.";
    const parsed = parseOr(stored, invalid) as Partial<RotationCheckpoint> | null;
    if (
      typeof parsed !== 'object' ||
      parsed === null ||
      parsed.version !== 1 ||
      !isValidGroupKey(parsed.oldGroup) ||
      !isValidGroupKey(parsed.newGroup)
    ) {
      throw new Error(invalid);
    }
    return parsed as RotationCheckpoint;
  }

  // ---- Secrets for other services ----

  async readSecret(name: string): Promise<string | null> {
    if (!this.#env.insideShell) return this.#localGet(name);
    const invoke = await this.#serviceInvoke();
    return textOrNull(await invoke('secure_store_get', { key: name }));
  }

  async writeSecret(name: string, value: string): Promise<void> {
    if (!this.#env.insideShell) return this.#localSet(name, value);
    const invoke = await this.#serviceInvoke();
    await invoke('secure_store_set', { key: name, value });
  }

  async removeSecret(name: string): Promise<void> {
    if (!this.#env.insideShell) return this.#localRemove(name);
    const invoke = await this.#serviceInvoke();
    await invoke('secure_store_remove', { key: name });
  }

  // ---- Internals ----

  #announce(): void {
    if (this.#group) this.#env.onKeysChanged?.(this.#group, this.allGroupKeys());
  }

  /** Every retired-key item in order, up to the first absent one. */
  async #readRetiredItems(): Promise<GroupKey[][]> {
    const items: GroupKey[][] = [];
    for (let n = 0; ; n += 1) {
      const text = await this.#secretGet(retiredKeysItem(n));
      if (text === null) return items;
      const parsed = parseOr(text, "Vondo's retired encryption keys are damaged.");
      if (!Array.isArray(parsed) || !parsed.every(isValidGroupKey)) {
        throw new Error("Vondo's retired encryption keys are invalid.");
      }
      items.push(parsed.map(plainGroupKey));
    }
  }

  /**
   * The shell's command function, loaded once; a failed load fails this and every later access. A
   * shell without a command function fails with `missing`.
   */
  async #shellInvoke(missing: () => Error): Promise<InvokeCommand> {
    let invoke: InvokeCommand | undefined;
    try {
      invoke = await this.#loadInvoke();
    } catch (cause) {
      throw errorWithCause(NO_NATIVE_STORE, cause);
    }
    if (!invoke) throw missing();
    return invoke;
  }

  #storeInvoke(): Promise<InvokeCommand> {
    return this.#shellInvoke(() => errorWithCause(NO_NATIVE_STORE, new Error('the shell offers no command function')));
  }

  #serviceInvoke(): Promise<InvokeCommand> {
    return this.#shellInvoke(() => new Error(NATIVE_STORE_UNREACHABLE));
  }

  #loadInvoke(): Promise<InvokeCommand | undefined> {
    this.#invoke ??= Promise.resolve().then(() => this.#env.loadInvoke?.());
    return this.#invoke;
  }

  async #secretGet(name: string): Promise<string | null> {
    if (!this.#env.insideShell) return this.#localGet(name);
    const invoke = await this.#storeInvoke();
    return textOrNull(await invoke('secure_store_get', { key: name }));
  }

  async #secretSet(name: string, value: string): Promise<void> {
    if (!this.#env.insideShell) return this.#localSet(name, value);
    const invoke = await this.#storeInvoke();
    await invoke('secure_store_set', { key: name, value });
  }

  /**
   * Writes the item only when it is absent and answers the text it holds afterwards: the back end reads
   * and writes under one lock, so of windows creating the same item at once, all get the first value.
   */
  async #secretCreate(name: string, value: string): Promise<string> {
    if (!this.#env.insideShell) {
      const existing = this.#localGet(name);
      if (existing !== null) return existing;
      this.#localSet(name, value);
      return value;
    }
    const invoke = await this.#storeInvoke();
    return textOrNull(await invoke('secure_store_set', { key: name, value, ifAbsent: true })) ?? value;
  }

  async #secretRemove(name: string): Promise<void> {
    if (!this.#env.insideShell) return this.#localRemove(name);
    const invoke = await this.#storeInvoke();
    await invoke('secure_store_remove', { key: name });
  }

  // Local storage: its errors (quota, storage switched off) are ignored.
  #localGet(name: string): string | null {
    try {
      return this.#env.localStorage?.getItem(name) ?? null;
    } catch {
      return null;
    }
  }

  #localSet(name: string, value: string): void {
    try {
      this.#env.localStorage?.setItem(name, value);
    } catch {
      // ignored
    }
  }

  #localRemove(name: string): void {
    try {
      this.#env.localStorage?.removeItem(name);
    } catch {
      // ignored
    }
  }
}

function textOrNull(reply: unknown): string | null {
  return typeof reply === 'string' ? reply : null;
}
