// A blob source held in memory for the sync tests: files stored sealed, as the blob store keeps them.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { openBlobBytes, sealBlobBytes } from '../../src/keys/blob-bytes.ts';
import type { GroupKey } from '../../src/keys/group-key.ts';
import type { BlobSeal, BlobSource } from '../../src/sync/blobs.ts';

/** Blobs held in memory; a write is stored only when the whole file opens to bytes of its id. */
export class Blobs implements BlobSource {
  readonly files = new Map<string, { bytes: Uint8Array; seal: BlobSeal }>();
  constructor(
    readonly keys: GroupKey[],
    readonly named: Map<string, string[]> = new Map(),
  ) {}
  add(plain: Uint8Array, key: GroupKey): string {
    const sealed = sealBlobBytes(key, plain);
    const id = bytesToHex(sha256(plain));
    this.files.set(id, { bytes: sealed.ciphertext, seal: { keyId: key.id, iv: sealed.iv } });
    return id;
  }
  async read(id: string) {
    return this.files.get(id)?.bytes;
  }
  async seal(id: string) {
    return this.files.get(id)?.seal;
  }
  canOpen(keyId: string) {
    return this.keys.some((k) => k.id === keyId);
  }
  async namedKeyIds(id: string) {
    return this.named.get(id) ?? [];
  }
  heldKeyIds() {
    return this.keys.map((k) => k.id);
  }
  async expectedPlaintextBytes() {
    return undefined;
  }
  async write(id: string, bytes: Uint8Array, seal: BlobSeal | undefined) {
    const key = this.keys.find((k) => k.id === seal?.keyId);
    if (!key || !seal) return false;
    try {
      if (bytesToHex(sha256(openBlobBytes(key, seal, bytes))) !== id) return false;
    } catch {
      return false;
    }
    this.files.set(id, { bytes, seal });
    return true;
  }
}
