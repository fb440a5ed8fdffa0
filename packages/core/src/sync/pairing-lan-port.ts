// What the pairing rendezvous uses of the window's native LAN adapter: claiming the LAN transport under
// a session's discovery tag, broadcasting frames, and hearing frames, new connections and diagnostics.
// The adapter itself satisfies it; the tests wire two fakes together.

export interface LanSubscription {
  readonly remove: () => void;
}

export interface LanPeer {
  readonly deviceId: string;
  readonly discoveryTag: string;
}

export interface PairingLan {
  /** Starts the LAN transport: announces and accepts only the tag. */
  readonly start: (options: { readonly deviceId: string; readonly discoveryTag: string }) => Promise<void>;
  readonly stop: () => Promise<void>;
  /** Retags a running LAN transport; absent where the adapter cannot. */
  readonly setDiscoveryTag?: (tag: string) => Promise<void>;
  /** Sends the payload to every connected peer; the number reached. */
  readonly broadcast: (bytes: Uint8Array) => Promise<number>;
  readonly onFrame: (listener: (bytes: Uint8Array) => void) => LanSubscription;
  readonly onPeer: (listener: (peer: LanPeer) => void) => LanSubscription;
  readonly onDiagnostic: (listener: (payload: Record<string, unknown>) => void) => LanSubscription;
}
