// LAN frames to a page's channel: a loopback peer connected to the page's own transport sends 100-byte
// frames, one at a time, and each is timed from the page's request to the peer until the page's frame
// listener has it. The request is one command to the host, so the bare round trip of a command is timed
// too: the difference is the frame's way through the back end to the channel. Target: median 5 ms.
//
// Run from a page inside the shell (`vondo_bench_in_shell BUILD/page-tests lan-channel`).
import { nativeLan } from '../packages/core/src/sync/native-lan.ts';

type Invoke = (command: string, args?: unknown) => Promise<unknown>;

const FRAMES = 1000;
const TARGET_MS = 5;

const mean = (values: number[]) => values.reduce((sum, value) => sum + value, 0) / values.length;
// The page's clock may be coarse (1 ms steps here): the mean over all frames is finer than the quantiles.
const quantile = (values: number[], q: number) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))]!;

export async function runLanChannelBench(invoke: Invoke, options: { readonly print: (line: string) => void }): Promise<void> {
  const port = await nativeLan.start({ deviceId: 'bench-page', discoveryTag: 'bench-tag' });
  let arrived: (() => void) | undefined;
  const listener = nativeLan.onFrame(() => arrived?.());
  const peer = new Promise<void>((resolve) => {
    const subscription = nativeLan.onPeer(() => {
      subscription.remove();
      resolve();
    });
  });
  await invoke('page_test_lan_peer_connect', { port, discoveryTag: 'bench-tag', deviceId: 'bench-peer' });
  await peer;
  const frame = new Uint8Array(100).fill(7);
  const frameTimes: number[] = [];
  const commandTimes: number[] = [];
  for (let i = 0; i < FRAMES; i += 1) {
    const got = new Promise<void>((resolve) => {
      arrived = resolve;
    });
    const began = performance.now();
    await invoke('page_test_lan_peer_send', frame);
    await got;
    frameTimes.push(performance.now() - began);
    const asked = performance.now();
    await invoke('page_bench_print_nothing', {});
    commandTimes.push(performance.now() - asked);
  }
  listener.remove();
  await nativeLan.stop();
  options.print(
    `lan page channel: 100-byte frame from a loopback peer to the page's listener over ${FRAMES} frames: ` +
      `median ${quantile(frameTimes, 0.5).toFixed(2)} ms, mean ${mean(frameTimes).toFixed(3)} ms, ` +
      `p99 ${quantile(frameTimes, 0.99).toFixed(2)} ms (target median <= ${TARGET_MS}); of which a bare command ` +
      `round trip: median ${quantile(commandTimes, 0.5).toFixed(2)} ms, mean ${mean(commandTimes).toFixed(3)} ms`,
  );
}
