// What the pairing rendezvous and the LAN link use of the window's native LAN adapter: claiming the LAN
// transport under a discovery tag, broadcasting and sending frames, hearing frames, new and lost
// connections and diagnostics, and the verdict on a device's hello. The adapter itself satisfies it;
// the tests wire fakes together.

export interface LanSubscription {
  readonly remove: () => void;
}

export interface LanPeer {
  readonly deviceId: string;
  readonly discoveryTag: string;
}

export interface PairingLan {
  /** Starts the LAN transport: announces and accepts only the tag. */
  readonly start: (options: { readonly deviceId: string; readonly discoveryTag: string }) => Promise<unknown>;
  readonly stop: () => Promise<void>;
  /** Retags a running LAN transport; absent where the adapter cannot. */
  readonly setDiscoveryTag?: (tag: string) => Promise<void>;
  /** Sends the payload to every connected peer; the number reached. */
  readonly broadcast: (bytes: Uint8Array) => Promise<number>;
  readonly onFrame: (listener: (bytes: Uint8Array) => void) => LanSubscription;
  readonly onPeer: (listener: (peer: LanPeer) => void) => LanSubscription;
  readonly onDiagnostic: (listener: (payload: Record<string, unknown>) => void) => LanSubscription;
}

export interface LanPeerLost {
  readonly deviceId: string;
  readonly remainingPeers: number;
}

export interface SyncLan extends PairingLan {
  /** Sends the payload to one peer's connections; the number reached. */
  readonly send: (peerId: string, bytes: Uint8Array) => Promise<number>;
  readonly onPeerLost: (listener: (lost: LanPeerLost) => void) => LanSubscription;
  /** The verdict on a device's hello: true proves its connections, false closes them. */
  readonly setPeerVerified: (deviceId: string, verified: boolean) => Promise<void>;
}
