// Pairing in Node: one CPace exchange with both sides (start, ISK, both tags; target 20 ms), sealing plus
// opening a group-key envelope (target 5 ms: the sealed key alone, and the whole inviter and joiner
// steps around it with their signature and tag checks), and one slot published and fetched through the
// relay pairing double on 127.0.0.1 (target median 10 ms). Medians over repeated runs after a warm-up.
// Run from the repository root: npx vite-node bench/pairing.ts
import { openJson, sealJson } from '../packages/core/src/keys/envelope.ts';
import { newGroupKey } from '../packages/core/src/keys/group-key.ts';
import { deviceIdOf, newIdentity } from '../packages/core/src/keys/identity.ts';
import { checkConfirmationTag, confirmationTag, cpaceIsk, cpaceStart } from '../packages/core/src/sync/cpace.ts';
import { answerInvite, makeInvite, openGroupKey, sealGroupKey } from '../packages/core/src/sync/pairing-protocol.ts';
import { pairingSlotId } from '../packages/core/src/sync/pairing-frames.ts';
import { relayPairingClient } from '../packages/core/src/sync/pairing-relay.ts';
import { startRelayDouble } from '../packages/core/test/sync/relay-double.ts';

const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
};

async function timed(runs: number, step: (index: number) => unknown): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < runs; i += 1) {
    const started = performance.now();
    await step(i);
    times.push(performance.now() - started);
  }
  return times;
}

const session = '0a1b2c3d4e5f';
function exchange(): void {
  const inviter = cpaceStart('482913', session);
  const joiner = cpaceStart('482913', session);
  const a = cpaceIsk(inviter, joiner.share, session, 'initiator');
  const b = cpaceIsk(joiner, inviter.share, session, 'responder');
  if (!checkConfirmationTag(a, 'responder', session, confirmationTag(b, 'responder', session))) throw new Error('tags differ');
  if (!checkConfirmationTag(b, 'initiator', session, confirmationTag(a, 'initiator', session))) throw new Error('tags differ');
}

const device = (platform: 'linux' | 'macos') => {
  const identity = newIdentity();
  return { identity, device: { id: deviceIdOf(identity.publicKey), name: `Vondo ${platform}`, platform, identityPublicKey: identity.publicKey } };
};
const [inviter, joiner] = [device('linux'), device('macos')];
const group = newGroupKey();
const state = makeInvite(inviter.device, inviter.identity.privateKey, '482913', Date.now(), { id: group.id, peerIds: [] });
const joinerState = answerInvite(state.invite, joiner.device, joiner.identity.privateKey, '482913', Date.now(), undefined);
function envelopeRoundTrip(): void {
  const envelope = sealGroupKey(state, joinerState.response, group, inviter.identity.privateKey, Date.now());
  const opened = JSON.parse(JSON.stringify(envelope)) as typeof envelope;
  if (openGroupKey(joinerState, state.invite, opened, Date.now()).key !== group.key) throw new Error('key differs');
}

const wrap = { id: `pake-wrap:${session}`, key: newGroupKey().key };
function sealedKeyRoundTrip(): void {
  const sealed = JSON.parse(JSON.stringify(sealJson(wrap, group))) as ReturnType<typeof sealJson>;
  if ((openJson(wrap, sealed) as { key: string }).key !== group.key) throw new Error('key differs');
}

await timed(5, exchange);
const cpace = median(await timed(50, exchange));
await timed(5, envelopeRoundTrip);
const envelope = median(await timed(50, envelopeRoundTrip));
await timed(5, sealedKeyRoundTrip);
const sealedKey = median(await timed(200, sealedKeyRoundTrip));

const double = await startRelayDouble();
const client = relayPairingClient({ baseUrl: double.baseUrl });
const slotRoundTrip = async (index: number): Promise<void> => {
  const slot = pairingSlotId(session, index % 2 === 0 ? 'invite' : 'response');
  await client.publish(slot, `text ${index}`);
  if ((await client.fetchSlot(slot)) !== `text ${index}`) throw new Error('slot differs');
};
await timed(10, slotRoundTrip);
const relay = median(await timed(100, slotRoundTrip));
await double.close();

const line = (name: string, ms: number, target: number): string => `${name}: ${ms.toFixed(2)} ms (target <= ${target} ms)`;
console.log(line('CPace exchange, both sides', cpace, 20));
console.log(line('group key sealed + opened under the wrap key', sealedKey, 5));
console.log(line('sealGroupKey + openGroupKey (response, invite and envelope checks included)', envelope, 5));
console.log(line('relay slot publish + fetch on 127.0.0.1, median', relay, 10));
