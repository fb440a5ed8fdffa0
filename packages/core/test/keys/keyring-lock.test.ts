import { describe, expect, it, vi } from 'vitest';
import { KEYRING_LOCKED, isKeyringLocked, loadKeysWhenUnlocked } from '../../src/keys/keyring-lock.ts';
import { KeyStore } from '../../src/keys/key-store.ts';
import { BACK_END_EVENTS } from '../../src/platform/events.ts';
import { FakeShell } from '../blobs/fake-shell.ts';
import { EventBus, Library, pause, waitUntil } from '../library/harness.ts';

/** A keyring that refuses while locked, as the back end does, and counts the tries. */
function keyring(locked = true) {
  const state = { locked, tries: 0 };
  const load = async () => {
    state.tries += 1;
    if (state.locked) throw KEYRING_LOCKED; // the shell rejects with the back end's text
  };
  return { state, load };
}

describe('isKeyringLocked', () => {
  it.each([
    ['the shell’s text', KEYRING_LOCKED, true],
    ['an error with that message', new Error(KEYRING_LOCKED), true],
    ['an error caused by it', new Error('Vondo could not read its keys', { cause: KEYRING_LOCKED }), true],
    ['another keyring failure', 'No such interface “org.freedesktop.Secret.Service”', false],
    ['a text that only mentions it', 'the keyring locked up', false],
    ['nothing', undefined, false],
  ])('%s', (_name, error, expected) => {
    expect(isKeyringLocked(error)).toBe(expected);
  });
});

describe('loadKeysWhenUnlocked', () => {
  it('waits for the unlock announcement, logging the wait once, and stops listening', async () => {
    const bus = new EventBus();
    const { state, load } = keyring();
    const log = vi.fn();
    let done = false;
    const waiting = loadKeysWhenUnlocked({ load, listen: bus.listen, log, firstDelayMs: 60_000 }).then(() => {
      done = true;
    });
    await waitUntil(() => state.tries === 2, 'a try once the listener is in place');
    await pause(20);
    expect(done).toBe(false);
    expect(log.mock.calls).toEqual([['keyring.locked', {}]]);

    state.locked = false;
    await bus.emit(BACK_END_EVENTS.keyringUnlocked, null);
    await waiting;
    expect(state.tries).toBe(3);
    expect(log.mock.calls.at(-1)).toEqual(['keyring.unlocked', { tries: 3 }]);
    await bus.emit(BACK_END_EVENTS.keyringUnlocked, null);
    expect(state.tries).toBe(3);
  });

  it('without announcements tries again on a timer that backs off', async () => {
    const { state, load } = keyring();
    const times: number[] = [];
    const started = Date.now();
    const counting = async () => {
      times.push(Date.now() - started);
      if (times.length === 4) state.locked = false;
      await load();
    };
    await loadKeysWhenUnlocked({ load: counting, log: () => undefined, firstDelayMs: 20, longestDelayMs: 40 });
    expect(times).toHaveLength(4);
    const gaps = times.slice(1).map((t, i) => t - (times[i] as number));
    expect(gaps[0]).toBeGreaterThanOrEqual(18);
    expect(gaps[1]).toBeGreaterThanOrEqual(38);
    expect(gaps[2]).toBeGreaterThanOrEqual(38); // held at the longest delay
  });

  it('rejects any other failure at once and logs no wait', async () => {
    const log = vi.fn();
    const load = vi.fn(async () => {
      throw new Error("Vondo's encryption key is missing.");
    });
    await expect(loadKeysWhenUnlocked({ load, log })).rejects.toThrow('missing');
    expect(load).toHaveBeenCalledTimes(1);
    expect(log).not.toHaveBeenCalled();
  });

  it('an unlock before the listener was in place is found by the try right after it', async () => {
    const { state, load } = keyring();
    const listen = async () => {
      state.locked = false; // unlocked, and announced, while the listener was being set up
      return () => undefined;
    };
    await loadKeysWhenUnlocked({ load, listen, log: () => undefined, firstDelayMs: 60_000 });
    expect(state.tries).toBe(2);
  });
});

describe('a main window over a locked keyring', () => {
  it('creates no keys, claims capture only after the unlock, and then completes its start', async () => {
    const library = new Library();
    const shell = new FakeShell();
    shell.failing.set('secure_store_get', KEYRING_LOCKED);
    shell.failing.set('secure_store_set', KEYRING_LOCKED);
    const keys = new KeyStore({ insideShell: true, loadInvoke: () => shell.invoke });
    const captureLog = vi.fn();
    const main = library.window('main', { keys, captureLog });
    let started = false;
    const starting = main.repo.start().then(() => {
      started = true;
    });
    await waitUntil(() => captureLog.mock.calls.some(([name]) => name === 'keyring.locked'), 'the wait to be logged');
    await pause(20);
    expect(started).toBe(false);
    expect(library.commandsOf('claim_capture_owner')).toEqual([]);
    expect(shell.secrets.size).toBe(0);

    shell.failing.clear();
    await library.bus.emit(BACK_END_EVENTS.keyringUnlocked, null);
    await starting;
    await waitUntil(() => library.captureOwner === 'main', 'capture to be claimed');
    expect([...shell.secrets.keys()].sort()).toEqual(['vondo.groupKey', 'vondo.identity', 'vondo.keys.initialized']);
    main.repo.close();
  });
});
