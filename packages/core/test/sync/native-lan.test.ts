// The LAN adapter over a stand-in shell: what it does outside the shell, the one frame channel shared by
// every frame listener, the registration of event listeners and the fields it fills in.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createNativeLan } from '../../src/sync/native-lan.ts';
import type { CommandArgs, InvokeOptions, ShellEvent } from '../../src/transport/shell.ts';

interface FakeShell {
  calls: { command: string; args: CommandArgs | undefined; options?: InvokeOptions }[];
  channels: Map<number, (bytes: ArrayBuffer) => void>;
  handlers: Map<string, Set<(message: ShellEvent) => void>>;
  /** Resolves the pending `listen` calls; until then no handler is registered. */
  releaseListens: () => void;
  invoke: ReturnType<typeof vi.fn>;
}

function installShell(answer: (command: string) => Promise<unknown> = () => Promise.resolve(null)): FakeShell {
  const pending: (() => void)[] = [];
  const fake: FakeShell = {
    calls: [],
    channels: new Map(),
    handlers: new Map(),
    releaseListens: () => pending.splice(0).forEach((go) => go()),
    invoke: vi.fn((command: string, args?: CommandArgs, options?: InvokeOptions) => {
      fake.calls.push({ command, args, options });
      return answer(command);
    }),
  };
  let nextChannel = 1;
  vi.stubGlobal('__VONDO_SHELL__', {
    label: 'main',
    invoke: fake.invoke,
    channel: (handler: (bytes: ArrayBuffer) => void) => {
      const id = nextChannel++;
      fake.channels.set(id, handler);
      return { id, close: () => fake.channels.delete(id) };
    },
    // The shell's listen answers at once; the delay here stands for a registration still on its way.
    listen: (event: string, handler: (message: ShellEvent) => void) =>
      new Promise<() => void>((resolve) => {
        pending.push(() => {
          const set = fake.handlers.get(event) ?? new Set();
          set.add(handler);
          fake.handlers.set(event, set);
          resolve(() => set.delete(handler));
        });
      }),
  });
  return fake;
}

const deliver = (fake: FakeShell, event: string, payload: unknown): void =>
  fake.handlers.get(event)?.forEach((handler) => handler({ event, payload, sender: null }));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.unstubAllGlobals());

describe('nativeLan', () => {
  it('does nothing outside the shell', async () => {
    const lan = createNativeLan();
    await expect(lan.start({ deviceId: 'a', discoveryTag: 't' })).resolves.toBeUndefined();
    await expect(lan.send('b', new Uint8Array([1]))).resolves.toBe(0);
    await expect(lan.broadcast(new Uint8Array([1]))).resolves.toBe(0);
    await expect(lan.stop()).resolves.toBeUndefined();
    lan.onFrame(() => undefined).remove();
    lan.onPeer(() => undefined).remove();
  });

  it('calls the commands with their arguments and passes rejections on unchanged', async () => {
    const fake = installShell((command) =>
      command === 'start_p2p_sync' ? Promise.resolve(40123) : command === 'set_p2p_discovery_tag' ? Promise.reject('p2p sync has not been started') : Promise.resolve(2),
    );
    const lan = createNativeLan();
    await expect(lan.start({ deviceId: 'dev-a', discoveryTag: 'tag-1' })).resolves.toBe(40123);
    await expect(lan.send('dev-b', new Uint8Array([1, 2]))).resolves.toBe(2);
    await expect(lan.broadcast(new Uint8Array([3]))).resolves.toBe(2);
    await expect(lan.setDiscoveryTag('tag-2')).rejects.toBe('p2p sync has not been started');
    await lan.setPeerVerified('dev-b', false);
    await lan.stop();
    expect(fake.calls.map(({ command, args, options }) => [command, args, options?.headers])).toEqual([
      ['start_p2p_sync', { deviceId: 'dev-a', discoveryTag: 'tag-1' }, undefined],
      ['send_p2p_frame', new Uint8Array([1, 2]), { 'vondo-peer-id': 'dev-b' }],
      ['broadcast_p2p_frame', new Uint8Array([3]), undefined],
      ['set_p2p_discovery_tag', { discoveryTag: 'tag-2' }, undefined],
      ['set_p2p_peer_verified', { deviceId: 'dev-b', verified: false }, undefined],
      ['stop_p2p_sync', {}, undefined],
    ]);
  });

  it('shares one frame subscription among listeners, each hearing only what arrives while it listens', async () => {
    const fake = installShell();
    const lan = createNativeLan();
    const first: number[][] = [];
    const second: number[][] = [];
    const a = lan.onFrame((bytes) => first.push([...bytes]));
    await settle();
    fake.channels.forEach((send) => send(new Uint8Array([1]).buffer));
    lan.onFrame((bytes) => second.push([...bytes]));
    fake.channels.forEach((send) => send(new Uint8Array([2, 3]).buffer));
    a.remove();
    fake.channels.forEach((send) => send(new Uint8Array([4]).buffer));
    expect(fake.calls.filter((c) => c.command === 'subscribe_p2p_frames')).toHaveLength(1);
    expect(first).toEqual([[1], [2, 3]]);
    expect(second).toEqual([[2, 3], [4]]);
  });

  it('subscribes again on the next listener after a failed subscription', async () => {
    let refuse = true;
    const fake = installShell((command) =>
      command === 'subscribe_p2p_frames' && refuse ? Promise.reject('no channel') : Promise.resolve(null),
    );
    const lan = createNativeLan();
    lan.onFrame(() => undefined);
    await settle();
    expect(fake.channels.size).toBe(0);
    refuse = false;
    const heard: number[][] = [];
    lan.onFrame((bytes) => heard.push([...bytes]));
    await settle();
    fake.channels.forEach((send) => send(new Uint8Array([7]).buffer));
    expect(fake.calls.filter((c) => c.command === 'subscribe_p2p_frames')).toHaveLength(2);
    expect(heard).toEqual([[7]]);
  });

  it('unregisters an event listener removed before its registration finished', async () => {
    const fake = installShell();
    const lan = createNativeLan();
    const heard: unknown[] = [];
    const early = lan.onPeer((peer) => heard.push(['early', peer]));
    lan.onPeer((peer) => heard.push(['kept', peer]));
    early.remove();
    fake.releaseListens();
    await settle();
    deliver(fake, 'p2p://peer', { deviceId: 'b', discoveryTag: 't' });
    expect(heard).toEqual([['kept', { deviceId: 'b', discoveryTag: 't' }]]);
    expect(fake.handlers.get('p2p://peer')?.size).toBe(1);
  });

  it.each([
    ['p2p://peer', { discoveryTag: null }, { deviceId: '', discoveryTag: '' }],
    ['p2p://peer', null, { deviceId: '', discoveryTag: '' }],
    ['p2p://peer-lost', { deviceId: 'b', remainingPeers: -2 }, { deviceId: 'b', remainingPeers: 0 }],
    ['p2p://peer-lost', { deviceId: 7, remainingPeers: Number.NaN }, { deviceId: '', remainingPeers: 0 }],
    ['p2p://peer-lost', { deviceId: 'b', remainingPeers: '3' }, { deviceId: 'b', remainingPeers: 0 }],
    ['p2p://peer-lost', { deviceId: 'b', remainingPeers: 3 }, { deviceId: 'b', remainingPeers: 3 }],
    ['p2p://diagnostic', undefined, {}],
    ['p2p://diagnostic', { event: 'browse_dial', peerId: 'b' }, { event: 'browse_dial', peerId: 'b' }],
  ])('fills in a %s payload %j', async (event, payload, expected) => {
    const fake = installShell();
    const lan = createNativeLan();
    const heard: unknown[] = [];
    if (event === 'p2p://peer') lan.onPeer((value) => heard.push(value));
    else if (event === 'p2p://peer-lost') lan.onPeerLost((value) => heard.push(value));
    else lan.onDiagnostic((value) => heard.push(value));
    fake.releaseListens();
    await settle();
    deliver(fake, event, payload);
    expect(heard).toEqual([expected]);
  });
});
