// A first start in two real windows of the desktop shell: the test page and the in-shell host's peer
// window load their keys at the same moment from an empty keyring, over the real back end. The items
// the suites before this one rely on are put back afterwards. Skipped outside the shell.

import { describe, expect, it } from 'vitest';
import { openText } from '../../src/keys/envelope.ts';
import { hydrateKeyStores, PeerClient } from '../library/two-windows-shell.ts';
import type { PeerKeys } from '../library/two-windows-shell.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';

const shell = (globalThis as { __VONDO_SHELL__?: { invoke?: InvokeCommand } }).__VONDO_SHELL__;
const invoke = typeof shell?.invoke === 'function' ? shell.invoke.bind(shell) : undefined;

const FIRST_START_ITEMS = ['vondo.identity', 'vondo.groupKey', 'vondo.keys.initialized'] as const;
/** Both windows start this long after the request, so the peer has heard it by then. */
const START_DELAY_MS = 400;

describe('a first start in two real windows of the shell', () => {
  if (invoke === undefined) {
    it.skip('needs the desktop shell', () => undefined);
    return;
  }

  it('ends with one identity and one group key that both windows use', async () => {
    const saved = new Map<string, unknown>();
    for (const name of FIRST_START_ITEMS) saved.set(name, await invoke('secure_store_get', { key: name }));
    const peer = new PeerClient();
    try {
      for (const name of FIRST_START_ITEMS) await invoke('secure_store_remove', { key: name });
      await peer.connect();
      const startAt = Date.now() + START_DELAY_MS;
      const [there, here] = await Promise.all([peer.call<PeerKeys[]>('hydrateKeys', [2, startAt]), hydrateKeyStores(2, startAt)]);

      const stored = JSON.parse(String(await invoke('secure_store_get', { key: 'vondo.groupKey' })));
      const identity = JSON.parse(String(await invoke('secure_store_get', { key: 'vondo.identity' })));
      expect(await invoke('secure_store_get', { key: 'vondo.keys.initialized' })).toBe('1');
      for (const store of here) {
        expect(store.getGroupKey()).toEqual(stored);
        expect(store.getIdentity().publicKey).toBe(identity.publicKey);
      }
      for (const keys of there) {
        expect(keys.group).toEqual(stored);
        expect(keys.publicKey).toBe(identity.publicKey);
        // What the peer sealed opens here.
        expect(openText(here[0]!.getGroupKey(), keys.sealed)).toBe('sealed in peer');
      }
    } finally {
      peer.disconnect();
      for (const [name, value] of saved) {
        if (typeof value === 'string') await invoke('secure_store_set', { key: name, value });
        else await invoke('secure_store_remove', { key: name });
      }
    }
  });
});
