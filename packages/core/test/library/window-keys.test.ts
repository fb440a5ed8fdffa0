// Which windows may make the keys of a new installation. Two windows hydrating at once on a first
// start could each write a group key; the paste strip only ever opens the keys that exist.

import { describe, expect, it } from 'vitest';
import { newGroupKey } from '../../src/keys/group-key.ts';
import { newIdentity } from '../../src/keys/identity.ts';
import { KeyStore } from '../../src/keys/key-store.ts';
import { WindowEngine } from '../../src/library/window-engine.ts';
import { windowRepository } from '../../src/library/window-repository.ts';
import type { StorageEngine } from '../../src/storage/engine.ts';
import { FakeShell, MemoryLocalStorage } from '../blobs/fake-shell.ts';

const NOT_SET_UP = 'Vondo hasn’t finished setting up its encryption keys yet. Open Vondo and try again.';
const MISSING = "Vondo's encryption key is missing. Restore it from a paired device or encrypted backup before continuing.";
const KEY_ITEMS = ['vondo.groupKey', 'vondo.identity', 'vondo.keys.initialized'];

/** Starts a window's repository over a fake secret store; later start steps may fail on the fake. */
async function startWindow(label: string, secrets: Record<string, string>) {
  const shell = new FakeShell();
  for (const [name, value] of Object.entries(secrets)) shell.secrets.set(name, value);
  const repo = windowRepository({
    label,
    shell: { invoke: shell.invoke, emit: async () => undefined, listen: async () => () => undefined },
    localStorage: null,
  });
  const failure = await repo.start().then(
    () => undefined,
    (error: unknown) => (error instanceof Error ? error.message : String(error)),
  );
  const written = shell.calls.filter((call) => call.command === 'secure_store_set').map((call) => (call.args as { key: string }).key);
  return { shell, failure, written };
}

const existing = () => ({
  'vondo.identity': JSON.stringify(newIdentity()),
  'vondo.groupKey': JSON.stringify(newGroupKey()),
  'vondo.keys.initialized': '1',
});

describe('key creation by window', () => {
  it('lets the main window make the first keys and keeps the strip to the keys that exist', async () => {
    const cases: { name: string; label: string; secrets: Record<string, string>; failure: string | undefined; writes: boolean }[] = [
      { name: 'main, new installation', label: 'main', secrets: {}, failure: undefined, writes: true },
      { name: 'strip, new installation', label: 'strip', secrets: {}, failure: NOT_SET_UP, writes: false },
      { name: 'strip, key lost', label: 'strip', secrets: { 'vondo.identity': JSON.stringify(newIdentity()), 'vondo.keys.initialized': '1' }, failure: MISSING, writes: false },
      { name: 'strip, keys present', label: 'strip', secrets: existing(), failure: undefined, writes: false },
    ];
    for (const c of cases) {
      const { shell, failure, written } = await startWindow(c.label, c.secrets);
      // Only the key steps are checked: the fake shell lacks the storage commands that come after.
      if (c.failure === undefined) expect(failure, c.name).not.toMatch(/encryption keys|encryption key is/u);
      else expect(failure, c.name).toBe(c.failure);
      if (c.writes) expect(KEY_ITEMS.every((item) => shell.secrets.has(item)), c.name).toBe(true);
      else {
        expect(written, c.name).toEqual([]);
        expect([...shell.secrets.keys()].sort(), c.name).toEqual(Object.keys(c.secrets).sort());
      }
    }
  });
});

describe('a copy on a first start', () => {
  it('waits for the keys being made instead of finding no key', async () => {
    const shell = new FakeShell();
    const keys = new KeyStore({ insideShell: true, loadInvoke: () => shell.invoke, localStorage: new MemoryLocalStorage() });
    const engine = new WindowEngine({
      keys,
      engine: { getEngine: async () => ({}) as StorageEngine, setFullTextBodies: () => undefined },
      log: () => undefined,
    });
    // The capture reads the key again as its payload arrives, while the window's start makes the keys.
    const keyed = engine.reloadGroupKeyOrFail();
    const started = engine.engine();
    await expect(keyed).resolves.toBe(false);
    await started;
    expect(JSON.parse(shell.secrets.get('vondo.groupKey') as string)).toEqual(keys.getGroupKey());
  });
});
