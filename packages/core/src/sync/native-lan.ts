// The front end's one adapter over the back end's LAN transport: the lifecycle and frame commands, the
// one frame channel shared by every frame listener, and the peer, peer-lost and diagnostic events with
// their fields filled in. Commands go straight to the shell's `invoke`; a rejection reaches the caller
// unchanged and nothing is announced. Outside the desktop shell every operation does nothing.

import { channel, invoke, isDesktopShell, listen, type ShellChannel } from '../transport/shell.ts';

export interface LanPeer {
  readonly deviceId: string;
  readonly discoveryTag: string;
}

export interface LanPeerLost {
  readonly deviceId: string;
  readonly remainingPeers: number;
}

export interface LanSubscription {
  remove(): void;
}

export interface NativeLan {
  /** Starts (or retags) the transport; the listener's port, or undefined outside the shell. */
  start(options: { readonly deviceId: string; readonly discoveryTag: string }): Promise<number | undefined>;
  stop(): Promise<void>;
  setDiscoveryTag(discoveryTag: string): Promise<void>;
  /** Queues the payload to every peer; the number of peers reached. */
  broadcast(bytes: Uint8Array): Promise<number>;
  /** Queues the payload to one peer's connections; the number reached. */
  send(peerId: string, bytes: Uint8Array): Promise<number>;
  /** The verdict on a device's hello: true proves its connections, false closes them. */
  setPeerVerified(deviceId: string, verified: boolean): Promise<void>;
  /** Hears every frame that arrives after this call, until `remove`. */
  onFrame(listener: (bytes: Uint8Array) => void): LanSubscription;
  onPeer(listener: (peer: LanPeer) => void): LanSubscription;
  onPeerLost(listener: (lost: LanPeerLost) => void): LanSubscription;
  onDiagnostic(listener: (payload: Readonly<Record<string, unknown>>) => void): LanSubscription;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

const fieldsOf = (payload: unknown): Record<string, unknown> =>
  typeof payload === 'object' && payload !== null && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};

/** Hands each listener its own call: one that throws does not keep the others from hearing. */
function callEach<T>(listeners: Iterable<(value: T) => void>, value: T): void {
  for (const listener of [...listeners]) {
    try {
      listener(value);
    } catch {
      // A listener's own failure is its own.
    }
  }
}

/** Registers an event listener in the background; a `remove` that comes first takes effect once it exists. */
function onEvent(event: string, deliver: (payload: unknown) => void): LanSubscription {
  if (!isDesktopShell()) return { remove: () => undefined };
  let removed = false;
  let unlisten: (() => void) | undefined;
  void listen(event, (message) => deliver(message.payload)).then(
    (stop) => {
      if (removed) stop();
      else unlisten = stop;
    },
    () => undefined,
  );
  return {
    remove: () => {
      removed = true;
      unlisten?.();
      unlisten = undefined;
    },
  };
}

/** A fresh adapter; each window uses the one `nativeLan`, tests make their own. */
export function createNativeLan(): NativeLan {
  const frameListeners = new Set<(bytes: Uint8Array) => void>();
  let frames: 'closed' | 'opening' | 'open' = 'closed';

  const openFrames = (): void => {
    if (frames !== 'closed') return;
    frames = 'opening';
    let opened: ShellChannel;
    try {
      opened = channel((bytes) => callEach(frameListeners, new Uint8Array(bytes)));
    } catch {
      frames = 'closed';
      return;
    }
    invoke('subscribe_p2p_frames', { channel: opened }).then(
      () => {
        frames = 'open';
      },
      () => {
        opened.close();
        frames = 'closed';
      },
    );
  };

  return {
    async start({ deviceId, discoveryTag }) {
      if (!isDesktopShell()) return undefined;
      return invoke<number>('start_p2p_sync', { deviceId, discoveryTag });
    },
    async stop() {
      if (isDesktopShell()) await invoke('stop_p2p_sync');
    },
    async setDiscoveryTag(discoveryTag) {
      if (isDesktopShell()) await invoke('set_p2p_discovery_tag', { discoveryTag });
    },
    async broadcast(bytes) {
      if (!isDesktopShell()) return 0;
      return Number(await invoke('broadcast_p2p_frame', bytes));
    },
    async send(peerId, bytes) {
      if (!isDesktopShell()) return 0;
      return Number(await invoke('send_p2p_frame', bytes, { headers: { 'vondo-peer-id': peerId } }));
    },
    async setPeerVerified(deviceId, verified) {
      if (isDesktopShell()) await invoke('set_p2p_peer_verified', { deviceId, verified });
    },
    onFrame(listener) {
      // Each registration is its own, even of the same function twice.
      const own = (bytes: Uint8Array): void => listener(bytes);
      frameListeners.add(own);
      if (isDesktopShell()) openFrames();
      return { remove: () => frameListeners.delete(own) };
    },
    onPeer(listener) {
      return onEvent('p2p://peer', (payload) => {
        const fields = fieldsOf(payload);
        callEach([listener], { deviceId: text(fields.deviceId), discoveryTag: text(fields.discoveryTag) });
      });
    },
    onPeerLost(listener) {
      return onEvent('p2p://peer-lost', (payload) => {
        const fields = fieldsOf(payload);
        const remaining = fields.remainingPeers;
        const remainingPeers = typeof remaining === 'number' && Number.isFinite(remaining) ? Math.max(0, remaining) : 0;
        callEach([listener], { deviceId: text(fields.deviceId), remainingPeers });
      });
    },
    onDiagnostic(listener) {
      return onEvent('p2p://diagnostic', (payload) => callEach([listener], fieldsOf(payload)));
    },
  };
}

/** This window's adapter. */
export const nativeLan: NativeLan = createNativeLan();
