// The keys the router seals and opens frames with: the group keys this device holds and, per peer, the
// pair key under one of them. A pair key is derived once per peer id, peer public key, group key id and
// group key text, so a peer's new public key or a new group key derives afresh.

import type { GroupKey } from '../keys/group-key.ts';
import { deviceIdMatches, type DeviceIdentity } from '../keys/identity.ts';
import { derivePairKey } from '../keys/peers.ts';

export interface PairKeys {
  /** The current group key. */
  current(): GroupKey;
  /** The held group key with this id (current or retired). */
  lookup(id: string): GroupKey | undefined;
  /** The pair key of this device and the peer under the group key; none without a matching public key. */
  peer(peerId: string, group: GroupKey): GroupKey | undefined;
}

export interface PairKeyCacheOptions {
  readonly identity: DeviceIdentity;
  readonly current: () => GroupKey;
  readonly lookup: (id: string) => GroupKey | undefined;
  /** The ids of every held group key, where the key store lists them. */
  readonly ids?: () => readonly string[];
  /** The peer's identity public key as the node knows it. */
  readonly publicKeyOf: (peerId: string) => string | undefined;
}

export class PairKeyCache implements PairKeys {
  readonly #o: PairKeyCacheOptions;
  readonly #derived = new Map<string, GroupKey>();

  constructor(options: PairKeyCacheOptions) {
    this.#o = options;
  }

  current(): GroupKey {
    return this.#o.current();
  }

  lookup(id: string): GroupKey | undefined {
    return this.#o.lookup(id);
  }

  ids(): readonly string[] | undefined {
    return this.#o.ids?.();
  }

  peer(peerId: string, group: GroupKey): GroupKey | undefined {
    const publicKey = this.#o.publicKeyOf(peerId);
    if (publicKey === undefined || !deviceIdMatches(peerId, publicKey)) return undefined;
    const key = JSON.stringify([peerId, publicKey, group.id, group.key]);
    let pair = this.#derived.get(key);
    if (pair === undefined) {
      try {
        pair = derivePairKey(this.#o.identity, publicKey, group);
      } catch {
        return undefined;
      }
      this.#derived.set(key, pair);
    }
    return pair;
  }
}
