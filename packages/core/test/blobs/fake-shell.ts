// A stand-in for the desktop shell's command function: the blob commands with their real names,
// arguments, headers, binary replies and error texts, over files kept in a map, and the secret-store
// commands over another map. Every call is recorded.

import { gcm } from '@noble/ciphers/aes.js';
import { base64Decode, base64Encode, randomBytes } from '../../src/keys/bytes.ts';
import { deriveBlobIv } from '../../src/keys/blob-bytes.ts';
import { blobIdOf } from '../../src/blobs/blob-helpers.ts';
import type { CommandArgs, InvokeCommand, InvokeOptions } from '../../src/transport/shell.ts';

export interface RecordedCall {
  readonly command: string;
  readonly args: CommandArgs | undefined;
  readonly headers: Readonly<Record<string, string>> | undefined;
}

const isBlobId = (id: unknown): id is string => typeof id === 'string' && /^[0-9a-f]{64}$/u.test(id);

function binaryReply(bytes: Uint8Array): ArrayBuffer {
  return bytes.slice().buffer;
}

export class FakeShell {
  readonly files = new Map<string, Uint8Array>();
  /** When each file was last written (milliseconds since the epoch), as its modification time. */
  readonly modified = new Map<string, number>();
  readonly secrets = new Map<string, string>();
  readonly calls: RecordedCall[] = [];
  /** Commands that fail with this text instead of running. */
  readonly failing = new Map<string, string>();

  readonly invoke: InvokeCommand = async (command, args, options?: InvokeOptions) => {
    this.calls.push({ command, args, headers: options?.headers });
    const failure = this.failing.get(command);
    if (failure !== undefined) throw new Error(failure);
    return this.#run(command, args, options?.headers ?? {});
  };

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  /** Writes a file as the back end does, or as a restore does when called from a test. */
  writeFile(id: string, bytes: Uint8Array, modifiedAt = Date.now()): void {
    this.files.set(id, bytes);
    this.modified.set(id, modifiedAt);
  }

  #run(command: string, args: CommandArgs | undefined, headers: Readonly<Record<string, string>>): unknown {
    const json = args instanceof Uint8Array || args instanceof ArrayBuffer || ArrayBuffer.isView(args) ? undefined : (args ?? {});
    const body = args instanceof Uint8Array ? args : undefined;
    const idArg = (): string => {
      const id = json?.id;
      if (!isBlobId(id)) throw new Error(`Not a blob id: ${String(id)}`);
      return id;
    };
    switch (command) {
      case 'blob_put': {
        if (!body) throw new Error('blob_put takes a binary body');
        const id = headers['vondo-blob-id'];
        if (id === undefined) throw new Error('blob_put needs a vondo-blob-id header');
        if (!isBlobId(id)) throw new Error(`Not a blob id: ${id}`);
        if (headers['vondo-blob-overwrite'] === '1' || !this.files.has(id)) this.writeFile(id, body.slice());
        return null;
      }
      case 'blob_get':
        return binaryReply(this.files.get(idArg()) ?? new Uint8Array());
      case 'blob_has':
        return this.files.has(idArg());
      case 'blob_delete': {
        const id = idArg();
        this.files.delete(id);
        this.modified.delete(id);
        return null;
      }
      case 'blob_list':
        if (json?.modified === true) return [...this.files.keys()].map((id) => ({ id, modifiedMs: this.modified.get(id) ?? 0 }));
        return [...this.files.keys()];
      case 'blob_seal': {
        if (!body) throw new Error('blob_seal takes a binary body');
        const key = base64Decode(headers['vondo-blob-key'] ?? '');
        if (key.length !== 32) throw new Error('blob key is not 32 bytes');
        const deterministic = headers['vondo-blob-iv'] === 'deterministic';
        const iv = deterministic ? deriveBlobIv({ id: '', key: base64Encode(key) }, body) : randomBytes(12);
        const id = blobIdOf(body);
        if (headers['vondo-blob-overwrite'] === '1' || !this.files.has(id)) this.writeFile(id, gcm(key, iv).encrypt(body));
        return { id, iv: base64Encode(iv) };
      }
      case 'blob_open': {
        const file = this.files.get(idArg());
        if (!file) return binaryReply(new Uint8Array([0]));
        try {
          const plaintext = gcm(base64Decode(String(json?.key)), base64Decode(String(json?.iv))).decrypt(file);
          const reply = new Uint8Array(plaintext.length + 1);
          reply[0] = 1;
          reply.set(plaintext, 1);
          return binaryReply(reply);
        } catch {
          return binaryReply(new Uint8Array([0]));
        }
      }
      case 'secure_store_get':
        return this.secrets.get(String(json?.key)) ?? null;
      case 'secure_store_set': {
        const name = String(json?.key);
        if (json?.ifAbsent === true) {
          if (!this.secrets.has(name)) this.secrets.set(name, String(json.value));
          return this.secrets.get(name);
        }
        this.secrets.set(name, String(json?.value));
        return null;
      }
      case 'secure_store_remove':
        this.secrets.delete(String(json?.key));
        return null;
      default:
        throw new Error(`Command ${command} not found`);
    }
  }
}

/** Local storage over a map. */
export class MemoryLocalStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}
