// The router between two memory replicas over fake routes that carry frames a tick later.
import { describe, expect, it } from 'vitest';
import { sealJson, sealText } from '../../src/keys/envelope.ts';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import { deviceIdOf, newIdentity, type DeviceIdentity } from '../../src/keys/identity.ts';
import { derivePairKey } from '../../src/keys/peers.ts';
import { clipHash } from '../../src/records/hash.ts';
import { directionLabel, sealFrame } from '../../src/sync/frames.ts';
import { PairKeyCache } from '../../src/sync/pair-keys.ts';
import { SyncRouter, type RouteName } from '../../src/sync/router.ts';
import { clipRecord, stamp } from '../storage/fixtures.ts';
import { ManualTimers, until } from './manual-timers.ts';
import { device, dump, write, type Device } from './replicas.ts';

interface Node {
  readonly id: string;
  readonly identity: DeviceIdentity;
  readonly dev: Device;
  readonly router: SyncRouter;
  readonly events: { event: string; fields: Record<string, unknown> }[];
  readonly unknownKeys: string[];
  readonly known: Map<string, string>;
  groups: GroupKey[];
  /** Route name to whether its sends are taken. */
  readonly up: Record<RouteName, boolean>;
}

async function pair(): Promise<{ a: Node; b: Node; timers: ManualTimers }> {
  const timers = new ManualTimers();
  const group = newGroupKey();
  const nodes: Node[] = [];
  for (let i = 0; i < 2; i += 1) {
    const identity = newIdentity();
    const id = deviceIdOf(identity.publicKey);
    const events: Node['events'] = [];
    const unknownKeys: string[] = [];
    const known = new Map<string, string>();
    const dev = await device(id);
    const node: Node = {
      id,
      identity,
      dev,
      events,
      unknownKeys,
      known,
      groups: [group],
      up: { lan: true, relay: true },
      router: undefined as unknown as SyncRouter,
    };
    const keys = new PairKeyCache({
      identity,
      current: () => node.groups[0] as GroupKey,
      lookup: (keyId) => node.groups.find((g) => g.id === keyId),
      publicKeyOf: (peerId) => known.get(peerId),
    });
    const router = new SyncRouter({
      deviceId: id,
      keys,
      replica: dev.replica,
      timers,
      onDebug: (event, fields) => events.push({ event, fields }),
      onPeerKeyUnknown: (peerId) => unknownKeys.push(peerId),
      onConverged: (peerId, route) => events.push({ event: 'converged', fields: { peerId, route } }),
      onTraffic: (direction, kind) => events.push({ event: 'traffic', fields: { direction, kind } }),
    });
    Object.assign(node, { router });
    nodes.push(node);
  }
  const [a, b] = nodes as [Node, Node];
  for (const [from, to] of [[a, b], [b, a]] as const) {
    from.known.set(to.id, to.identity.publicKey);
    for (const route of ['lan', 'relay'] as const) {
      from.router.registerRoute(route, (peerId, frame) => {
        if (!from.up[route] || peerId !== to.id) return false;
        setImmediate(() => void to.router.receive(route, from.id, frame));
        return true;
      });
    }
  }
  return { a, b, timers };
}

const routeOf = (node: Node, peer: Node) => node.router.peers().find((p) => p.peerId === peer.id)?.route;
const count = (node: Node, event: string) => node.events.filter((e) => e.event === event).length;

async function both(a: Node, b: Node, route: RouteName, up: boolean): Promise<void> {
  if (up) {
    a.router.routeUp(route, b.id);
    b.router.routeUp(route, a.id);
  } else {
    a.router.routeDown(route, b.id);
    b.router.routeDown(route, a.id);
  }
}

const same = async (a: Node, b: Node) => (await dump(a.dev)) === (await dump(b.dev));

async function converge(a: Node, b: Node, what: string): Promise<void> {
  let done = false;
  const check = async () => {
    done = await same(a, b);
  };
  await until(() => {
    void check();
    return done;
  }, what);
}

describe('sync router', () => {
  it('runs a peer on the LAN, moves it to the relay when the LAN drops and back when it returns', async () => {
    const { a, b } = await pair();
    await both(a, b, 'relay', true);
    await both(a, b, 'lan', true);
    expect(routeOf(a, b)).toBe('lan');
    await write(a.dev, 'c1', 'first');
    a.router.localChanged();
    await converge(a, b, 'the first clip over the LAN');
    const traffic = (node: Node) => node.events.filter((e) => e.event === 'traffic').map((e) => `${String(e.fields.direction)} ${String(e.fields.kind)}`);
    expect(traffic(a)).toContain('out range');
    expect(traffic(b)).toContain('in range');

    await both(a, b, 'lan', false);
    expect(routeOf(a, b)).toBe('relay');
    expect(a.events.filter((e) => e.event === 'sync.peer.connected').at(-1)?.fields).toEqual({ peerId: b.id, route: 'relay', previous: 'lan' });
    await write(b.dev, 'c2', 'second');
    b.router.localChanged();
    await converge(a, b, 'the second clip over the relay');

    await both(a, b, 'lan', true);
    expect(routeOf(a, b)).toBe('lan');
    a.router.routeLost('relay');
    a.router.routeDown('lan', b.id);
    expect(a.router.peers()).toEqual([]);
    expect(a.events.at(-1)).toEqual({ event: 'sync.peer.disconnected', fields: { peerId: b.id } });
  });

  it('drops a frame on the inactive route and one that does not open, and goes on', async () => {
    const { a, b } = await pair();
    await both(a, b, 'lan', true);
    await both(a, b, 'relay', true);
    const pairKey = derivePairKey(a.identity, b.identity.publicKey, a.groups[0] as GroupKey);
    const frame = sealFrame(pairKey, { t: 'want', origin: a.id, after: 0, upTo: 1 }, directionLabel(a.id, b.id));
    await b.router.receive('relay', a.id, frame);
    expect(b.events.at(-1)).toEqual({ event: 'sync.frame.inactive_route', fields: { peerId: a.id, route: 'relay' } });
    await b.router.receive('lan', a.id, sealFrame(pairKey, { t: 'want' }, directionLabel(b.id, a.id)));
    expect(b.events.at(-1)?.event).toBe('sync.frame.rejected');
    await b.router.receive('lan', a.id, Uint8Array.of(3, 9));
    expect(b.events.at(-1)?.fields.error).toBe('truncated sync frame');
    expect(routeOf(b, a)).toBe('lan');
    expect(count(b, 'sync.session.failed')).toBe(0);
  });

  it('retries a failing session after 1, 2 and 4 s, and after a convergence 1 s again', async () => {
    const { a, b, timers } = await pair();
    const pairKey = derivePairKey(a.identity, b.identity.publicKey, a.groups[0] as GroupKey);
    const broken = () => sealFrame(pairKey, { t: 'range', origin: '' }, directionLabel(a.id, b.id));
    const retries = () => b.events.filter((e) => e.event === 'sync.session.failed').map((e) => e.fields.retryInMs);
    await both(a, b, 'lan', true);
    for (const wait of [1000, 2000, 4000]) {
      await until(() => routeOf(b, a) === 'lan', 'a session');
      await b.router.receive('lan', a.id, broken());
      await until(() => retries().at(-1) === wait, `a retry in ${wait} ms`);
      expect(routeOf(b, a)).toBeUndefined();
      b.router.keysChanged();
      expect(routeOf(b, a)).toBeUndefined();
      timers.advance(wait);
    }
    await write(a.dev, 'c1', 'after the failures');
    a.router.localChanged();
    await converge(a, b, 'the clip');
    await until(() => count(b, 'converged') > 0, 'a convergence');
    await b.router.receive('lan', a.id, broken());
    await until(() => retries().length === 4, 'the fourth failure');
    expect(retries()).toEqual([1000, 2000, 4000, 1000]);
  });

  it('opens no session for a peer without a known key and asks for it', async () => {
    const { a, b } = await pair();
    a.known.delete(b.id);
    a.router.routeUp('lan', b.id);
    expect(a.router.peers()).toEqual([]);
    expect(a.unknownKeys).toEqual([b.id]);
    expect(a.events.at(-1)).toEqual({ event: 'sync.peer.key_unknown', fields: { peerId: b.id, route: 'lan' } });
    a.known.set(b.id, b.identity.publicKey);
    a.router.keysChanged();
    expect(routeOf(a, b)).toBe('lan');
  });

  it('takes the route down for a peer whose send fails, onto the other route', async () => {
    const { a, b } = await pair();
    a.up.lan = false;
    await both(a, b, 'relay', true);
    await both(a, b, 'lan', true);
    await until(() => routeOf(a, b) === 'relay', 'the fall-back to the relay');
    expect(a.events.some((e) => e.event === 'sync.frame.send_failed' && e.fields.route === 'lan')).toBe(true);
  });

  it('applies a relay push under the current key and ignores one under a retired key', async () => {
    const { a, b } = await pair();
    const current = newGroupKey();
    const retired = b.groups[0] as GroupKey;
    b.groups = [current, retired];
    const clip = (id: string, text: string, key: GroupKey) =>
      clipRecord({ id, content: sealText(key, text), preview: text, title: text, hash: clipHash('text', text), fieldsClock: stamp(1, a.id) });
    const push = (id: string, key: GroupKey, seq: number) => ({ from: a.id, seq, blob: sealJson(key, { kind: 'clip', clip: clip(id, `text of ${id}`, key) }) });
    await b.router.receiveExtensionPush(push('old', retired, 1));
    await b.router.receiveExtensionPush({ from: a.id, seq: 0, blob: push('zero', current, 1).blob });
    await b.router.receiveExtensionPush({ from: a.id, seq: 1, blob: sealJson(current, { kind: 'mystery' }) });
    expect(await b.dev.storage.getClip('old')).toBeNull();
    await b.router.receiveExtensionPush(push('new', current, 1));
    expect((await b.dev.storage.getClipRecords(['new']))[0]?.text).toBe('text of new');
    await expect(b.router.receiveExtensionPush({ from: a.id, seq: 2, blob: { ...sealJson(current, 'x'), ciphertext: 'AAAA' } })).rejects.toThrow();
  });
});
