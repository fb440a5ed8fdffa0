import { describe, expect, it } from 'vitest';
import { newGroupKey, type GroupKey } from '../../src/keys/group-key.ts';
import { newIdentity } from '../../src/keys/identity.ts';
import { KeyStore, type KeyStoreEnvironment, type RotationCheckpoint } from '../../src/keys/key-store.ts';
import { FakeShell, MemoryLocalStorage } from '../blobs/fake-shell.ts';

const MISSING =
  "Vondo's encryption key is missing. Restore it from a paired device or encrypted backup before continuing.";
const NOT_SET_UP = 'Vondo hasn’t finished setting up its encryption keys yet. Open Vondo and try again.';

/** A window inside the desktop shell, over a shared fake secret store. */
function inShell(shell = new FakeShell(), local = new MemoryLocalStorage(), extra: Partial<KeyStoreEnvironment> = {}) {
  const changes: { group: GroupKey; groups: readonly GroupKey[] }[] = [];
  const store = new KeyStore({
    insideShell: true,
    loadInvoke: () => shell.invoke,
    localStorage: local,
    onKeysChanged: (group, groups) => changes.push({ group, groups }),
    ...extra,
  });
  return { store, shell, local, changes };
}

/** A key with an 11-character id, like the ones made here. */
const key = (n: number): GroupKey => ({ id: `key-${String(n).padStart(7, '0')}`, key: newGroupKey().key });

describe('hydration', () => {
  it('makes the identity and the first group key on a first start, and no retired-key item', async () => {
    const { store, shell } = inShell();
    await store.hydrateKeys();
    expect([...shell.secrets.keys()].sort()).toEqual(['vondo.groupKey', 'vondo.identity', 'vondo.keys.initialized']);
    expect(shell.secrets.get('vondo.keys.initialized')).toBe('1');
    expect(JSON.parse(shell.secrets.get('vondo.identity') as string)).toEqual(store.getIdentity());
    expect(JSON.parse(shell.secrets.get('vondo.groupKey') as string)).toEqual(store.getGroupKey());
    expect(store.allGroupKeys()).toEqual([store.getGroupKey()]);

    const again = inShell(shell);
    await again.store.hydrateKeys();
    expect(again.store.getIdentity()).toEqual(store.getIdentity());
    expect(again.store.getGroupKey()).toEqual(store.getGroupKey());
  });

  it('reads the identity, the group key and the retired keys of an installation at once', async () => {
    const { store: first, shell } = inShell();
    await first.hydrateKeys();
    await first.retainGroupKey(key(1));
    let reading = 0;
    let most = 0;
    const slow: typeof shell.invoke = async (command, args) => {
      reading += 1;
      most = Math.max(most, reading);
      await new Promise((resolve) => setTimeout(resolve, 5));
      reading -= 1;
      return shell.invoke(command, args);
    };
    const store = new KeyStore({ insideShell: true, loadInvoke: () => slow, localStorage: new MemoryLocalStorage() });
    await store.hydrateKeys();
    expect(most).toBeGreaterThanOrEqual(3);
    expect({ identity: store.getIdentity(), keys: store.allGroupKeys() }).toEqual({ identity: first.getIdentity(), keys: first.allGroupKeys() });
  });

  it('makes one identity when callers start together', async () => {
    const { store, shell } = inShell();
    await Promise.all([store.hydrateKeys(), store.hydrateKeys(), store.hydrateKeys()]);
    expect(shell.calls.filter((c) => c.command === 'secure_store_set' && (c.args as { key: string }).key === 'vondo.identity')).toHaveLength(1);
  });

  it('windows starting together on an empty store end with one identity and one group key', async () => {
    const shell = new FakeShell();
    const windows = [inShell(shell), inShell(shell), inShell(shell)];
    await Promise.all(windows.map((window) => window.store.hydrateKeys()));
    const stored = { identity: JSON.parse(shell.secrets.get('vondo.identity')!), group: JSON.parse(shell.secrets.get('vondo.groupKey')!) };
    for (const { store } of windows) expect({ identity: store.getIdentity(), group: store.getGroupKey() }).toEqual(stored);
    expect(shell.secrets.get('vondo.keys.initialized')).toBe('1');
  });

  it('takes the first key another window wrote between reading the key and the marker', async () => {
    const shell = new FakeShell();
    const made = inShell(shell);
    await made.store.hydrateKeys();
    const group = made.store.getGroupKey();
    // The key read comes back empty, as when the other window wrote it just after.
    let firstRead = true;
    const late: typeof shell.invoke = async (command, args, options) => {
      if (command === 'secure_store_get' && (args as { key: string }).key === 'vondo.groupKey' && firstRead) {
        firstRead = false;
        return null;
      }
      return shell.invoke(command, args, options);
    };
    const { store } = inShell(shell, undefined, { loadInvoke: () => late });
    await store.hydrateKeys();
    expect(store.getGroupKey()).toEqual(group);
  });

  it('refuses to replace a lost group key and writes nothing', async () => {
    const { store, shell } = inShell();
    await store.hydrateKeys();
    shell.secrets.delete('vondo.groupKey');
    const before = new Map(shell.secrets);
    await expect(inShell(shell).store.hydrateKeys()).rejects.toThrow(MISSING);
    expect(shell.secrets).toEqual(before);
  });

  it('without create, fails on an empty store', async () => {
    const { store, shell } = inShell();
    await expect(store.hydrateKeys({ create: false })).rejects.toThrow(NOT_SET_UP);
    expect(shell.secrets.size).toBe(0);
  });

  it('moves an identity that only local storage holds into the secret store', async () => {
    const identity = newIdentity();
    const local = new MemoryLocalStorage();
    local.setItem('vondo.identity', JSON.stringify(identity));
    const { store, shell } = inShell(new FakeShell(), local);
    await store.hydrateKeys();
    expect(store.getIdentity()).toEqual(identity);
    expect(shell.secrets.get('vondo.identity')).toBe(JSON.stringify(identity));
    expect(local.getItem('vondo.identity')).toBeNull();
  });

  it.each([
    ['an unparsable group key', { 'vondo.groupKey': '{' }, "Vondo's encryption key is damaged. Restore it before continuing."],
    ['an invalid group key', { 'vondo.groupKey': '{"id":"k","key":"short"}' }, "Vondo's encryption key is invalid. Restore it before continuing."],
    ['an identity of another key pair', { 'vondo.identity': JSON.stringify({ ...newIdentity(), publicKey: newIdentity().publicKey }) }, "Vondo's device identity is invalid. Reset this installation and pair it again."],
    ['damaged retired keys', { 'vondo.retiredGroupKeys': '[' }, "Vondo's retired encryption keys are damaged."],
    ['invalid retired keys', { 'vondo.retiredGroupKeys': '[{"id":"","key":""}]' }, "Vondo's retired encryption keys are invalid."],
  ])('fails on %s', async (_name, items, message) => {
    const shell = new FakeShell();
    shell.secrets.set('vondo.identity', JSON.stringify(newIdentity()));
    shell.secrets.set('vondo.groupKey', JSON.stringify(newGroupKey()));
    for (const [name, value] of Object.entries(items)) shell.secrets.set(name, value);
    await expect(inShell(shell).store.hydrateKeys()).rejects.toThrow(message);
  });

  it('a window without the identity opens the group keys and never asks for the identity', async () => {
    const { store: main, shell } = inShell();
    await main.hydrateKeys();
    await main.retainGroupKey(key(1));
    shell.calls.length = 0;
    const { store: strip } = inShell(shell, new MemoryLocalStorage(), { createKeys: false, loadsIdentity: false });
    await strip.hydrateKeys();
    expect(strip.allGroupKeys()).toEqual(main.allGroupKeys());
    expect(strip.holdsIdentity()).toBe(false);
    expect(() => strip.getIdentity()).toThrow("This window does not hold Vondo's device identity.");
    const asked = shell.calls.map((c) => (c.args as { key: string }).key);
    expect(asked).not.toContain('vondo.identity');
    expect(shell.calls.every((c) => c.command === 'secure_store_get')).toBe(true);
    // Hydrated once, it does not read again.
    const reads = shell.calls.length;
    await strip.hydrateKeys();
    expect(shell.calls).toHaveLength(reads);
  });

  it('refuses access before hydration inside the shell', () => {
    const { store } = inShell();
    expect(() => store.getIdentity()).toThrow('Keys not hydrated. Call hydrateKeys() before getIdentity()');
    expect(() => store.getGroupKey()).toThrow('Keys not hydrated. Call hydrateKeys() before getGroupKey()');
  });

  it('fails every access after the command function failed to load', async () => {
    let loads = 0;
    const store = new KeyStore({
      insideShell: true,
      loadInvoke: () => {
        loads += 1;
        throw new Error('bridge gone');
      },
    });
    for (const attempt of [() => store.hydrateKeys(), () => store.loadRotationCheckpoint(), () => store.readSecret('x')]) {
      const error = await attempt().then(() => null, (e: unknown) => e as Error);
      expect(error?.message).toBe('Vondo could not initialize secure native storage. Restart the app and try again.');
      expect((error?.cause as Error).message).toBe('bridge gone');
    }
    expect(loads).toBe(1);
  });

  it('tells other services when the shell has no command function', async () => {
    const store = new KeyStore({ insideShell: true, loadInvoke: () => undefined });
    await expect(store.writeSecret('vondo.googleDrive.tokens', '{}')).rejects.toThrow(
      'Vondo could not reach secure native storage. Restart the app and try again.',
    );
  });
});

describe('retired keys', () => {
  it('puts 13 keys into the first item and the 14th into the next', async () => {
    const { store, shell } = inShell();
    await store.hydrateKeys();
    for (let n = 1; n <= 14; n += 1) await store.retainGroupKey(key(n));
    const first = shell.secrets.get('vondo.retiredGroupKeys') as string;
    expect(first).toHaveLength(963);
    expect(JSON.parse(first)).toHaveLength(13);
    expect(JSON.parse(shell.secrets.get('vondo.retiredGroupKeys.1') as string)).toEqual([key(14)].map((k) => ({ id: k.id, key: expect.any(String) })));
    expect(store.allGroupKeys().map((k) => k.id)).toEqual([store.getGroupKey().id, ...Array.from({ length: 14 }, (_, i) => key(i + 1).id)]);

    // A new window reads all of them back.
    const other = inShell(shell);
    await other.store.hydrateKeys();
    expect(other.store.allGroupKeys()).toEqual(store.allGroupKeys());
  });

  it('writes nothing for a key whose id is already retired, even one retired by another window', async () => {
    const { store, shell } = inShell();
    await store.hydrateKeys();
    const retired = key(1);
    await store.retainGroupKey(retired);
    const writes = shell.commands().filter((c) => c === 'secure_store_set').length;
    await store.retainGroupKey({ ...retired, key: newGroupKey().key });
    expect(shell.commands().filter((c) => c === 'secure_store_set')).toHaveLength(writes);

    const other = inShell(shell);
    await other.store.hydrateKeys();
    await store.retainGroupKey(key(2)); // the other window has not seen it
    const count = shell.commands().filter((c) => c === 'secure_store_set').length;
    await other.store.retainGroupKey(key(2));
    expect(shell.commands().filter((c) => c === 'secure_store_set')).toHaveLength(count);
    expect(other.store.allGroupKeys().map((k) => k.id)).toContain(key(2).id);
  });

  it('keeps both of two retentions started together', async () => {
    const { store, shell } = inShell();
    await store.hydrateKeys();
    await Promise.all([store.retainGroupKey(key(1)), store.retainGroupKey(key(2)), store.retainGroupKey(key(3))]);
    expect((JSON.parse(shell.secrets.get('vondo.retiredGroupKeys') as string) as GroupKey[]).map((k) => k.id)).toEqual([
      key(1).id,
      key(2).id,
      key(3).id,
    ]);
  });

  it('stops reading at the first absent item', async () => {
    const { store, shell } = inShell();
    await store.hydrateKeys();
    shell.secrets.set('vondo.retiredGroupKeys', JSON.stringify([key(1)]));
    shell.secrets.set('vondo.retiredGroupKeys.2', JSON.stringify([key(2)]));
    const other = inShell(shell);
    await other.store.hydrateKeys();
    expect(other.store.allGroupKeys().map((k) => k.id)).toEqual([store.getGroupKey().id, key(1).id]);
  });

  it('refuses to retain an invalid key', async () => {
    const { store } = inShell();
    await store.hydrateKeys();
    await expect(store.retainGroupKey({ id: 'x', key: 'short' })).rejects.toThrow('Refusing to retain an invalid group key.');
    await store.retainGroupKey(key(1)); // a failed retention does not block the next
    expect(store.allGroupKeys()).toHaveLength(2);
  });
});

describe('installing and reloading keys', () => {
  it('retires the replaced key, and retires nothing for the same id', async () => {
    const { store, shell, changes } = inShell();
    await store.hydrateKeys();
    const first = store.getGroupKey();
    await store.installGroupKey(first);
    expect(shell.secrets.has('vondo.retiredGroupKeys')).toBe(false);
    const next = newGroupKey();
    await store.installGroupKey(next);
    expect(store.allGroupKeys()).toEqual([next, first]);
    expect(JSON.parse(shell.secrets.get('vondo.groupKey') as string)).toEqual(next);
    expect(changes.at(-1)).toEqual({ group: next, groups: [next, first] });
    await expect(store.installGroupKey({ id: '', key: next.key })).rejects.toThrow('Refusing to save an invalid group key.');
  });

  it('picks up a key another window installed', async () => {
    const active: GroupKey[] = [];
    const shell = new FakeShell();
    const main = inShell(shell);
    const strip = inShell(shell, new MemoryLocalStorage(), { setActiveGroupKey: (g) => void active.push(g) });
    await main.store.hydrateKeys();
    await strip.store.hydrateKeys();
    const old = strip.store.getGroupKey();
    expect(await strip.store.reloadGroupKey()).toBe(false);

    const next = newGroupKey();
    await main.store.installGroupKey(next);
    expect(await strip.store.reloadGroupKey()).toBe(true);
    expect(strip.store.allGroupKeys()).toEqual([next, old]);
    expect(active).toEqual([next]);
    expect(await strip.store.reloadGroupKey()).toBe(false);
  });

  it('keeps the replaced key when another window rotates between the reads of a reload', async () => {
    const shell = new FakeShell();
    const main = inShell(shell);
    await main.store.hydrateKeys();
    let rotate: (() => Promise<void>) | undefined;
    const racing: FakeShell['invoke'] = async (command, args, options) => {
      const name = (args as { key?: string } | undefined)?.key;
      // The group key is read only after the rotation finished; the retired keys were read before it.
      if (command === 'secure_store_get' && name === 'vondo.groupKey' && rotate !== undefined) await rotate();
      return shell.invoke(command, args, options);
    };
    const strip = new KeyStore({ insideShell: true, loadInvoke: () => racing, localStorage: new MemoryLocalStorage() });
    await strip.hydrateKeys();
    const old = strip.getGroupKey();
    const next = newGroupKey();
    rotate = async () => {
      rotate = undefined;
      await main.store.installGroupKey(next);
    };
    expect(await strip.reloadGroupKey()).toBe(true);
    expect(strip.allGroupKeys()).toEqual([next, old]);
  });

  it.each([
    ['absent', undefined, "Vondo's encryption key is missing."],
    ['damaged', '{', "Vondo's encryption key is damaged."],
    ['invalid', '{"id":"x","key":"AAAA"}', "Vondo's encryption key is invalid."],
  ])('fails to reload a stored key that is %s', async (_name, value, message) => {
    const { store, shell } = inShell();
    await store.hydrateKeys();
    if (value === undefined) shell.secrets.delete('vondo.groupKey');
    else shell.secrets.set('vondo.groupKey', value);
    await expect(store.reloadGroupKey()).rejects.toThrow(message);
  });
});

describe('the rotation checkpoint', () => {
  it('is saved, loaded and removed', async () => {
    const { store, shell } = inShell();
    expect(await store.loadRotationCheckpoint()).toBeNull();
    const checkpoint: RotationCheckpoint = {
      version: 1,
      oldGroup: newGroupKey(),
      newGroup: newGroupKey(),
      revokedDeviceId: 'AAAAAAAAAAAA',
      startedAt: '2026-01-02T03:04:05.006Z',
      phase: 'prepared',
    };
    await store.saveRotationCheckpoint(checkpoint);
    expect(await store.loadRotationCheckpoint()).toEqual(checkpoint);
    await store.saveRotationCheckpoint(null);
    expect(shell.secrets.has('vondo.groupKeyTransition')).toBe(false);
  });

  it.each([
    ['not JSON', '{'],
    ['another version', JSON.stringify({ version: 2, oldGroup: newGroupKey(), newGroup: newGroupKey() })],
    ['an invalid key', JSON.stringify({ version: 1, oldGroup: newGroupKey(), newGroup: { id: 'x' } })],
  ])('is invalid when %s', async (_name, text) => {
    const { store, shell } = inShell();
    shell.secrets.set('vondo.groupKeyTransition', text);
    await expect(store.loadRotationCheckpoint()).rejects.toThrow("Vondo's key-rotation recovery record is invalid.");
  });
});

describe('in a plain browser', () => {
  it('keeps every item in local storage under the same names', async () => {
    const local = new MemoryLocalStorage();
    const store = new KeyStore({ insideShell: false, localStorage: local });
    await store.hydrateKeys();
    await store.retainGroupKey(key(1));
    await store.writeSecret('vondo.googleDrive.tokens', 'tokens');
    expect([...local.items.keys()].sort()).toEqual([
      'vondo.googleDrive.tokens',
      'vondo.groupKey',
      'vondo.identity',
      'vondo.keys.initialized',
      'vondo.retiredGroupKeys',
    ]);
    expect(await store.readSecret('vondo.googleDrive.tokens')).toBe('tokens');
  });

  it('makes and keeps keys on first use without hydration', () => {
    const local = new MemoryLocalStorage();
    const store = new KeyStore({ insideShell: false, localStorage: local });
    const identity = store.getIdentity();
    expect(new KeyStore({ insideShell: false, localStorage: local }).getIdentity()).toEqual(identity);
    expect(store.getGroupKey()).toEqual(JSON.parse(local.getItem('vondo.groupKey') as string));
    local.setItem('vondo.identity', '{');
    expect(() => new KeyStore({ insideShell: false, localStorage: local }).getIdentity()).toThrow(
      "Vondo's device identity is damaged. Reset this installation and pair it again.",
    );
  });

  it('ignores the errors of local storage', async () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    const store = new KeyStore({ insideShell: false, localStorage: broken });
    await store.hydrateKeys();
    expect(store.allGroupKeys()).toHaveLength(1);
  });
});
