// Relay links on the webview's own WebSocket, through the relay double the test host runs on loopback
// and admits into this window's policy. Skipped outside the shell.

import { describe, expect, it } from 'vitest';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { deviceIdOf, newIdentity } from '../../src/keys/identity.ts';
import { derivePairKey, relayGroupTag } from '../../src/keys/peers.ts';
import { directionLabel, openFrame, sealFrame } from '../../src/sync/frames.ts';
import { RelayLink, type RelayDevice } from '../../src/sync/relay-link.ts';
import { RelaySocket, type RelayWebSocketClass } from '../../src/sync/relay-socket.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';
import { until } from './manual-timers.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;
const PageWebSocket = (globalThis as { WebSocket?: unknown }).WebSocket as RelayWebSocketClass;

interface Addresses {
  readonly relayUrl: string;
  readonly otherUrl: string;
}

describe('relay links in a real window', () => {
  if (invoke === undefined) {
    it.skip('needs the desktop shell', () => undefined);
    return;
  }

  it('authenticate two devices that see each other and carry sealed frames both ways', async () => {
    const { relayUrl } = (await invoke('page_test_relay')) as Addresses;
    expect(await invoke('relay_address')).toBe(relayUrl);
    const group = newGroupKey();
    const ends = [newIdentity(), newIdentity()].map((identity) => {
      const id = deviceIdOf(identity.publicKey);
      const seen: RelayDevice[][] = [];
      const frames: { peerId: string; payload: Uint8Array }[] = [];
      const link = new RelayLink({
        socket: new RelaySocket({ url: relayUrl, WebSocket: PageWebSocket }),
        identity,
        deviceId: id,
        groupTag: () => relayGroupTag(group),
        deviceName: 'Vondo linux',
        platform: 'linux',
        onPresence: (devices) => seen.push([...devices]),
        onFrame: (peerId, payload) => frames.push({ peerId, payload }),
      });
      return { identity, id, link, seen, frames };
    });
    const [a, b] = ends as [(typeof ends)[0], (typeof ends)[0]];
    try {
      await until(() => a.seen.at(-1)?.[0]?.deviceId === b.id && b.seen.at(-1)?.[0]?.deviceId === a.id, 'each in the other presence', 10_000);
      for (const [from, to] of [[a, b], [b, a]] as const) {
        const key = derivePairKey(from.identity, to.identity.publicKey, group);
        expect(from.link.send(to.id, sealFrame(key, { t: 'note', from: from.id }, directionLabel(from.id, to.id)))).toBe(true);
      }
      await until(() => a.frames.length === 1 && b.frames.length === 1, 'a frame each way', 10_000);
      for (const [at, peer] of [[a, b], [b, a]] as const) {
        const frame = at.frames[0];
        expect(frame?.peerId).toBe(peer.id);
        const key = derivePairKey(at.identity, peer.identity.publicKey, group);
        expect(openFrame(() => key, frame?.payload ?? new Uint8Array(), directionLabel(peer.id, at.id))).toEqual({ t: 'note', from: peer.id });
      }
    } finally {
      a.link.stop();
      b.link.stop();
    }
  });

  it('opens no connection to a relay address the policy does not admit', async () => {
    const { relayUrl, otherUrl } = (await invoke('page_test_relay')) as Addresses;
    const events: string[] = [];
    const socket = new RelaySocket({ url: otherUrl, WebSocket: PageWebSocket, onDebug: (event) => events.push(event) });
    try {
      await until(() => events.includes('relay.transport.connect_error') || events.includes('relay.transport.connect_failed'), 'the refusal', 10_000);
    } finally {
      socket.close();
    }
    expect(events).not.toContain('relay.transport.open');
    const stats = (await (await fetch(`${relayUrl.replace(/^ws:/u, 'http:').replace(/\/sync$/u, '')}/double/stats`)).json()) as { otherUpgrades: number };
    expect(stats.otherUpgrades).toBe(0);
  });
});
