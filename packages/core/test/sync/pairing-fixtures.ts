// Devices, identities and an in-memory slot table for the pairing tests.
import { deviceIdOf, newIdentity, type DeviceIdentity } from '../../src/keys/identity.ts';
import type { DevicePlatform } from '../../src/records/kinds.ts';
import type { DeviceRecord } from '../../src/records/types.ts';
import type { PairingSlotName, PairingSlots } from '../../src/sync/pairing-exchange.ts';
import type { PairingDevice } from '../../src/sync/pairing-messages.ts';

export interface Party {
  readonly identity: DeviceIdentity;
  readonly device: PairingDevice;
}

export function party(platform: DevicePlatform = 'linux'): Party {
  const identity = newIdentity();
  return {
    identity,
    device: { id: deviceIdOf(identity.publicKey), name: `Vondo ${platform}`, platform, identityPublicKey: identity.publicKey },
  };
}

export function deviceRecord(id: string, name: string, fields: Partial<DeviceRecord> = {}): DeviceRecord {
  return {
    id,
    name,
    platform: 'linux',
    lastSeenAt: '2026-12-01T00:00:00.000Z',
    publicKey: `${id}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=`,
    paired: true,
    online: true,
    isCurrent: false,
    trustState: 'trusted',
    ...fields,
  };
}

/** One slot table both sides share: a text published stays; a wait resolves with it or on abort. */
export function memorySlots(): PairingSlots & { readonly texts: Map<PairingSlotName, string> } {
  const texts = new Map<PairingSlotName, string>();
  const waiters = new Map<PairingSlotName, ((text: string) => void)[]>();
  return {
    texts,
    publish: (slot, text) => {
      texts.set(slot, text);
      for (const wake of waiters.get(slot) ?? []) wake(text);
      waiters.delete(slot);
      return Promise.resolve();
    },
    wait: (slot, signal) =>
      new Promise((resolve) => {
        const held = texts.get(slot);
        if (held !== undefined) return resolve(held);
        if (signal.aborted) return resolve(null);
        signal.addEventListener('abort', () => resolve(null), { once: true });
        waiters.set(slot, [...(waiters.get(slot) ?? []), resolve]);
      }),
  };
}
