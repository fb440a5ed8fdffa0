// The relay link in Node against the relay double on 127.0.0.1: sealed 1 KiB frames between two relay
// links (round-trip median target 5 ms, p99 20 ms, over 1,000 frames), a 4 MiB picture in 256 KiB
// version-4 chunks (target 20 MB/s), and the time to be ready again after the double drops the sockets
// (target 1.2 s) of connections that had been open for 10 s.
// Run from the repository root: npx vite-node bench/relay.ts
import { WebSocket } from 'undici';
import { newGroupKey } from '../packages/core/src/keys/group-key.ts';
import { deviceIdOf, newIdentity, type DeviceIdentity } from '../packages/core/src/keys/identity.ts';
import { derivePairKey, relayGroupTag } from '../packages/core/src/keys/peers.ts';
import { directionLabel, openFrame, sealBlobFrame, sealFrame } from '../packages/core/src/sync/frames.ts';
import { RelayLink } from '../packages/core/src/sync/relay-link.ts';
import { RelaySocket, type RelayWebSocketClass } from '../packages/core/src/sync/relay-socket.ts';
import { startRelayDouble } from '../packages/core/test/sync/relay-double.ts';

const group = newGroupKey();
const double = await startRelayDouble();

interface End {
  readonly id: string;
  readonly identity: DeviceIdentity;
  readonly link: RelayLink;
  onFrame: (peerId: string, payload: Uint8Array) => void;
  seesPeer: boolean;
  onChunk: (message: Record<string, unknown>) => void;
}

function end(): End {
  const identity = newIdentity();
  const id = deviceIdOf(identity.publicKey);
  const socket = new RelaySocket({ url: double.relayUrl, WebSocket: WebSocket as unknown as RelayWebSocketClass });
  const e: End = { id, identity, link: undefined as unknown as RelayLink, onFrame: () => undefined, seesPeer: false, onChunk: () => undefined };
  Object.assign(e, {
    link: new RelayLink({
      socket,
      identity,
      deviceId: id,
      groupTag: () => relayGroupTag(group),
      deviceName: 'Vondo linux',
      platform: 'linux',
      onFrame: (peerId, payload) => e.onFrame(peerId, payload),
      onPresence: (devices) => {
        e.seesPeer = devices.length > 0;
      },
    }),
  });
  return e;
}

async function until(condition: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

const percentile = (values: number[], p: number): number => {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? Number.NaN;
};

const a = end();
const b = end();
await until(() => a.seesPeer && b.seesPeer, 'both links ready and present');
const ab = derivePairKey(a.identity, b.identity.publicKey, group);
const ba = derivePairKey(b.identity, a.identity.publicKey, group);

// B opens every frame from A and seals an answer of the same size back.
b.onFrame = (peerId, payload) => {
  const message = openFrame(() => ba, payload, directionLabel(peerId, b.id));
  if (message.t === 'echo') b.link.send(peerId, sealFrame(ba, message, directionLabel(b.id, peerId)));
  else b.onChunk(message);
};
let answered: (() => void) | undefined;
a.onFrame = (peerId, payload) => {
  openFrame(() => ab, payload, directionLabel(peerId, a.id));
  answered?.();
};

const body = new Uint8Array(1024).map((_, i) => i & 0xff);
const roundTrip = () =>
  new Promise<number>((resolve) => {
    const started = performance.now();
    answered = () => resolve(performance.now() - started);
    a.link.send(b.id, sealFrame(ab, { t: 'echo', bytes: body }, directionLabel(a.id, b.id)));
  });
for (let i = 0; i < 50; i += 1) await roundTrip();
const trips: number[] = [];
for (let i = 0; i < 1000; i += 1) trips.push(await roundTrip());

const CHUNK = 256 * 1024;
const picture = new Uint8Array(4 * 1024 * 1024).map((_, i) => (i * 31) & 0xff);
let received = 0;
let pictureDone: (() => void) | undefined;
b.onChunk = (message) => {
  received += (message.bytes as Uint8Array).length;
  if (received === picture.length) pictureDone?.();
};
const sendPicture = () =>
  new Promise<number>((resolve) => {
    received = 0;
    const started = performance.now();
    pictureDone = () => resolve(performance.now() - started);
    for (let offset = 0; offset < picture.length; offset += CHUNK) {
      const message = { t: 'blobData' as const, id: 'picture', offset, total: picture.length, bytes: picture.subarray(offset, offset + CHUNK) };
      a.link.send(b.id, sealBlobFrame(ab, message, directionLabel(a.id, b.id)));
    }
  });
await sendPicture();
const pictureMs: number[] = [];
for (let i = 0; i < 10; i += 1) pictureMs.push(await sendPicture());
const mbPerSecond = picture.length / 1e6 / (percentile(pictureMs, 0.5) / 1000);

const reconnects: number[] = [];
for (let i = 0; i < 3; i += 1) {
  await until(() => a.link.isReady() && b.link.isReady(), 'ready before the drop');
  // A connection that stayed open 10 s reconnects after the first delay again; a quicker drop would
  // measure the doubled delay instead.
  if (i > 0) await new Promise((resolve) => setTimeout(resolve, 10_500));
  const started = performance.now();
  double.dropAll();
  await until(() => !a.link.isReady(), 'the drop seen');
  await until(() => a.link.isReady() && b.link.isReady() && a.seesPeer, 'ready after the drop');
  reconnects.push(performance.now() - started);
}

console.log(`relay round trip, sealed 1 KiB, 1000 frames: median ${percentile(trips, 0.5).toFixed(2)} ms (target <= 5), p99 ${percentile(trips, 0.99).toFixed(2)} ms (target <= 20)`);
console.log(`relay picture, 4 MiB in 256 KiB v4 chunks: median ${percentile(pictureMs, 0.5).toFixed(1)} ms, ${mbPerSecond.toFixed(1)} MB/s (target >= 20)`);
console.log(`relay reconnect after the double drops the sockets: ${reconnects.map((ms) => (ms / 1000).toFixed(2)).join(', ')} s (target <= 1.2)`);
a.link.stop();
b.link.stop();
await double.close();
