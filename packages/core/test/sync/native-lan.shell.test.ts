// The LAN adapter in a real window against the real back end (mDNS off): the transport starts and
// answers its port, a loopback peer the host connects with a sync handshake becomes a peer, its frames
// reach every frame listener, and a frame the page sends reaches it. Skipped outside the shell.
import { describe, expect, it } from 'vitest';
import { nativeLan, type LanPeer } from '../../src/sync/native-lan.ts';
import { decodePeerMessage, encodePeerMessage } from '../../src/sync/peer-messages.ts';
import { invoke, isDesktopShell } from '../../src/transport/shell.ts';

const LIMIT_MS = 10_000;

async function until(ready: () => boolean, what: string): Promise<void> {
  const end = Date.now() + LIMIT_MS;
  while (!ready()) {
    if (Date.now() > end) throw new Error(`${what} within ${LIMIT_MS} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('nativeLan in a real window', () => {
  if (!isDesktopShell()) {
    it.skip('needs the desktop shell', () => undefined);
    return;
  }

  it('exchanges peer messages with a loopback peer through the one frame channel', async () => {
    const port = await nativeLan.start({ deviceId: 'page-device', discoveryTag: 'in-shell-tag' });
    expect(typeof port).toBe('number');
    expect(port).toBeGreaterThan(0);

    const peers: LanPeer[] = [];
    const peerListener = nativeLan.onPeer((peer) => peers.push(peer));
    const first: Uint8Array[] = [];
    const second: Uint8Array[] = [];
    const a = nativeLan.onFrame((bytes) => first.push(bytes));
    const b = nativeLan.onFrame((bytes) => second.push(bytes));
    try {
      await invoke('page_test_lan_peer_connect', { port, discoveryTag: 'in-shell-tag', deviceId: 'loopback-peer' });
      await until(() => peers.length > 0, 'no p2p://peer');
      expect(peers[0]).toEqual({ deviceId: 'loopback-peer', discoveryTag: 'in-shell-tag' });

      const ping = encodePeerMessage({ t: 'ping', from: 'loopback-peer' });
      await invoke('page_test_lan_peer_send', ping);
      await until(() => first.length > 0 && second.length > 0, 'the frame did not reach both listeners');
      expect(decodePeerMessage(first[0]!)).toEqual({ t: 'ping', from: 'loopback-peer' });
      expect([...second[0]!]).toEqual([...ping]);

      const payload = new Uint8Array([0, 1, 2, 250]);
      const data = encodePeerMessage({ t: 'data', from: 'page-device', to: 'loopback-peer', payload });
      expect(await nativeLan.send('loopback-peer', data)).toBe(1);
      const received = new Uint8Array((await invoke<number[]>('page_test_lan_peer_read')) ?? []);
      const message = decodePeerMessage(received);
      expect(message?.t === 'data' && [...message.payload]).toEqual([...payload]);
      expect(await nativeLan.send('nobody', data)).toBe(0);
    } finally {
      a.remove();
      b.remove();
      peerListener.remove();
      await nativeLan.stop();
    }
  });
});
