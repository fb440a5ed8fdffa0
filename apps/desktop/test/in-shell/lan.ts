// One device of the two-namespace LAN check: starts the transport through the adapter with the id and
// tag its host gives, greets every peer with a `data` message and reports to the host what it saw.
import { nativeLan } from '../../../../packages/core/src/sync/native-lan.ts';
import { decodePeerMessage, encodePeerMessage } from '../../../../packages/core/src/sync/peer-messages.ts';
import { invoke } from '../../../../packages/core/src/transport/shell.ts';

interface Role {
  readonly deviceId: string;
  readonly discoveryTag: string;
  /** How long to watch, in milliseconds. */
  readonly watchMs: number;
  /** When above 0: after the greeting, how long to stay idle while the discovery threads' CPU time is taken. */
  readonly idleMs: number;
}

async function main(): Promise<void> {
  const role = await invoke<Role>('page_test_lan_role');
  const startedAt = performance.now();
  let startAt: number | null = null;
  let peerAt: number | null = null;
  const diagnostics: string[] = [];
  let peerMs: number | null = null;
  const peers: string[] = [];
  const received: string[] = [];
  let idleCpuMs: number | null = null;
  const report = async (error?: string): Promise<void> => {
    await invoke('page_test_lan_report', {
      deviceId: role.deviceId,
      peerMs,
      startAt,
      peerAt,
      peers,
      received,
      diagnostics: [...new Set(diagnostics)],
      idleCpuMs,
      error: error ?? null,
    });
  };
  nativeLan.onDiagnostic((payload) => diagnostics.push(String(payload.event ?? '')));
  nativeLan.onFrame((bytes) => {
    const message = decodePeerMessage(bytes);
    if (message?.t === 'data' && message.to === role.deviceId) received.push(`${message.from}:${new TextDecoder().decode(message.payload)}`);
  });
  nativeLan.onPeer((peer) => {
    peerMs ??= performance.now() - startedAt;
    peerAt ??= Date.now();
    peers.push(peer.deviceId);
    const greeting = new TextEncoder().encode(`hello from ${role.deviceId}`);
    void nativeLan.send(peer.deviceId, encodePeerMessage({ t: 'data', from: role.deviceId, to: peer.deviceId, payload: greeting }));
  });
  try {
    startAt = Date.now();
    await nativeLan.start({ deviceId: role.deviceId, discoveryTag: role.discoveryTag });
  } catch (error) {
    await report(String(error));
    return;
  }
  // Reports once a greeting came in, or a foreign tag was seen, or the watch is over.
  const end = performance.now() + role.watchMs;
  while (performance.now() < end && received.length === 0 && !diagnostics.includes('browse_tag_mismatch')) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  if (role.idleMs > 0 && received.length > 0) {
    const before = await invoke<number>('page_test_lan_cpu');
    await new Promise((resolve) => setTimeout(resolve, role.idleMs));
    idleCpuMs = (await invoke<number>('page_test_lan_cpu')) - before;
  }
  await report();
}

void main();
