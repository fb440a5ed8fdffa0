// Fake native LAN adapters on one imagined network: two started under the same discovery tag are
// connected, each told of the new connection; a broadcast reaches every other connected adapter a tick
// later. Every broadcast is recorded with its sender.
import { decodePairingPeerMessage } from '../../src/sync/pairing-frames.ts';
import type { LanPeer, PairingLan } from '../../src/sync/pairing-lan-port.ts';

export interface FakeLan extends PairingLan {
  readonly name: string;
  readonly tag: () => string | null;
  readonly calls: string[];
  /** Hands raw bytes to this adapter's frame listeners, as if a peer had sent them. */
  readonly inject: (bytes: Uint8Array) => void;
  failNext: { setDiscoveryTag?: Error; start?: Error };
}

export interface LanNetwork {
  readonly adapter: (name: string, options?: { canRetag?: boolean }) => FakeLan;
  /** Every frame broadcast so far, decoded, with its sender's name. */
  readonly frames: { from: string; frame: Record<string, unknown> }[];
}

export function lanNetwork(): LanNetwork {
  const adapters: FakeLan[] = [];
  const frames: { from: string; frame: Record<string, unknown> }[] = [];
  const listeners = new Map<FakeLan, { frame: Set<(bytes: Uint8Array) => void>; peer: Set<(peer: LanPeer) => void> }>();
  const tags = new Map<FakeLan, string | null>();
  const ids = new Map<FakeLan, string>();

  const connectedTo = (lan: FakeLan): FakeLan[] =>
    adapters.filter((other) => other !== lan && tags.get(other) != null && tags.get(other) === tags.get(lan));

  const retag = (lan: FakeLan, tag: string | null): void => {
    tags.set(lan, tag);
    for (const other of connectedTo(lan)) {
      for (const [a, b] of [[lan, other], [other, lan]] as const) {
        const peer = { deviceId: ids.get(b) ?? '', discoveryTag: tag ?? '' };
        queueMicrotask(() => {
          for (const listener of listeners.get(a)?.peer ?? []) listener(peer);
        });
      }
    }
  };

  const adapter = (name: string, options: { canRetag?: boolean } = {}): FakeLan => {
    const own = { frame: new Set<(bytes: Uint8Array) => void>(), peer: new Set<(peer: LanPeer) => void>() };
    const subscribe = <T>(set: Set<T>, listener: T) => {
      set.add(listener);
      return { remove: () => void set.delete(listener) };
    };
    const lan: FakeLan = {
      name,
      calls: [],
      failNext: {},
      tag: () => tags.get(lan) ?? null,
      start: async ({ deviceId, discoveryTag }) => {
        lan.calls.push(`start ${discoveryTag}`);
        const failure = lan.failNext.start;
        lan.failNext = { ...lan.failNext, start: undefined };
        if (failure !== undefined) throw failure;
        ids.set(lan, deviceId);
        retag(lan, discoveryTag);
      },
      stop: async () => {
        lan.calls.push('stop');
        tags.set(lan, null);
      },
      ...(options.canRetag === false
        ? {}
        : {
            setDiscoveryTag: async (tag: string) => {
              lan.calls.push(`retag ${tag}`);
              const failure = lan.failNext.setDiscoveryTag;
              lan.failNext = { ...lan.failNext, setDiscoveryTag: undefined };
              if (failure !== undefined) throw failure;
              if (tags.get(lan) == null) throw new Error('LAN sync is not running');
              retag(lan, tag);
            },
          }),
      broadcast: async (bytes) => {
        const decoded = decodePairingPeerMessage(bytes);
        frames.push({ from: name, frame: (decoded?.frame ?? {}) as Record<string, unknown> });
        const reached = connectedTo(lan);
        for (const other of reached) {
          const copy = bytes.slice();
          setTimeout(() => other.inject(copy), 0);
        }
        return reached.length;
      },
      onFrame: (listener) => subscribe(own.frame, listener),
      onPeer: (listener) => subscribe(own.peer, listener),
      onDiagnostic: () => ({ remove: () => undefined }),
      inject: (bytes) => {
        for (const listener of [...own.frame]) listener(bytes);
      },
    };
    adapters.push(lan);
    listeners.set(lan, own);
    tags.set(lan, null);
    return lan;
  };
  return { adapter, frames };
}
