// The shell's command function as the key store and the blob store see it. The desktop shell's
// `invoke(command, args | bytes, {headers})` has this shape: JSON arguments or a raw body with request
// headers; it resolves with the reply (JSON, or an ArrayBuffer for a binary reply) and rejects with the
// back end's error text. Injected, so tests and the plain browser can stand in for it.

export type NativeArgs = Readonly<Record<string, unknown>>;

export interface NativeCallOptions {
  readonly headers?: Readonly<Record<string, string>>;
}

export type NativeInvoke = (command: string, args?: NativeArgs | Uint8Array, options?: NativeCallOptions) => Promise<unknown>;

/** The page's local storage, or anything with its three methods. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}
