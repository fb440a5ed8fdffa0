// The agent server host under a stand-in shell: admission, sessions, the serving flag and the activity
// list. Sessions are stand-ins here; the tools' own suite talks to real protocol servers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const handlers = new Map<string, (message: { payload: unknown }) => void>();
const invoke = vi.fn();
const settingsListeners = new Set<() => void>();
let settings = { mcpEnabled: true, theme: 'light' };
let markStarted: () => void = () => undefined;
let started: Promise<void> = Promise.resolve();

vi.mock('@vondo/core/transport/shell', () => ({
  isDesktopShell: () => true,
  shellLabel: () => 'main',
  invoke: (command: string, args?: unknown) => invoke(command, args) as Promise<unknown>,
  listen: (event: string, handler: (message: { payload: unknown }) => void) => {
    handlers.set(event, handler);
    return Promise.resolve(() => handlers.delete(event));
  },
}));
vi.mock('../../src/library/clip-repo.ts', () => ({
  clipRepo: () => ({
    whenStarted: () => started,
    settings: {
      snapshot: () => settings,
      subscribe: (listener: () => void) => (settingsListeners.add(listener), () => settingsListeners.delete(listener)),
    },
  }),
}));

interface FakeSession {
  readonly agent: string;
  deliver: ReturnType<typeof vi.fn>;
  close: ReturnType<typeof vi.fn>;
}
const made: FakeSession[] = [];
let failDelivery = false;
vi.mock('../../src/agents/session.ts', () => ({
  createMcpSession: async (agent: string) => {
    const session: FakeSession = {
      agent,
      deliver: vi.fn(async (message: { id?: unknown; method?: string }) => {
        if (failDelivery) throw new Error('broken');
        return message.id === undefined ? null : { jsonrpc: '2.0', id: message.id, result: { from: made.indexOf(session) } };
      }),
      close: vi.fn(async () => undefined),
    };
    made.push(session);
    return session;
  },
}));

type Host = typeof import('../../src/agents/host.ts');
let host: Host;
let nextRequest = 1;

async function startHost(): Promise<void> {
  vi.resetModules();
  host = await import('../../src/agents/host.ts');
  host.startMcpHost();
  await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('mcp_host_ready', undefined));
}

/** Sends one agent message as the back end does and answers the reply the host gives for it. */
async function send(session: string, message: unknown, agent = 'claude'): Promise<unknown> {
  const requestId = nextRequest++;
  handlers.get('mcp://message')!({ payload: { requestId, session, agent, message } });
  let reply: unknown;
  await vi.waitFor(() => {
    const call = invoke.mock.calls.find(([command, args]) => command === 'mcp_host_reply' && (args as { requestId: number }).requestId === requestId);
    expect(call).toBeDefined();
    reply = (call![1] as { reply: unknown }).reply;
  });
  return reply;
}

const initialize = (id: number) => ({ jsonrpc: '2.0', id, method: 'initialize', params: {} });

beforeEach(() => {
  handlers.clear();
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  settingsListeners.clear();
  made.length = 0;
  failDelivery = false;
  settings = { mcpEnabled: true, theme: 'light' };
  started = Promise.resolve();
});
afterEach(() => vi.useRealTimers());

describe('admitting agent messages', () => {
  it('refuses requests while agents are turned off, answers nothing to a notification and makes no session', async () => {
    settings = { ...settings, mcpEnabled: false };
    await startHost();
    expect(await send('s1', initialize(1))).toEqual({
      jsonrpc: '2.0',
      id: 1,
      error: { code: -32001, message: "Vondo's MCP server is turned off. Turn it on in Vondo under Settings > MCP." },
    });
    expect(await send('s1', { jsonrpc: '2.0', method: 'notifications/initialized' })).toBeNull();
    expect(await send('s1', { jsonrpc: '2.0', id: null, method: 'ping' })).toBeNull();
    expect(made).toHaveLength(0);
  });

  it('waits 30 s for a library that has not started, then says it is still opening', async () => {
    started = new Promise((resolve) => (markStarted = resolve));
    await startHost();
    vi.useFakeTimers();
    const requestId = nextRequest++;
    handlers.get('mcp://message')!({ payload: { requestId, session: 's1', agent: 'claude', message: initialize(7) } });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(invoke).not.toHaveBeenCalledWith('mcp_host_reply', expect.anything());
    await vi.advanceTimersByTimeAsync(1);
    expect(invoke).toHaveBeenCalledWith('mcp_host_reply', {
      requestId,
      reply: { jsonrpc: '2.0', id: 7, error: { code: -32001, message: 'Vondo is still opening your library. Try again in a moment.' } },
    });
    vi.useRealTimers();
    markStarted();
    expect(await send('s1', initialize(8))).toMatchObject({ id: 8, result: {} });
  });

  it('answers -32603 when handling fails and keeps serving', async () => {
    await startHost();
    failDelivery = true;
    expect(await send('s1', initialize(1))).toEqual({ jsonrpc: '2.0', id: 1, error: { code: -32603, message: 'Vondo could not answer that request.' } });
    expect(await send('s1', { jsonrpc: '2.0', method: 'notifications/initialized' })).toBeNull();
    failDelivery = false;
    expect(await send('s1', initialize(2))).toMatchObject({ id: 2, result: {} });
  });
});

describe('sessions', () => {
  it('keeps one session per forwarder session and evicts the oldest for a 33rd', async () => {
    await startHost();
    for (let i = 0; i < 32; i++) await send(`s${i}`, initialize(i));
    await send('s5', initialize(100));
    expect(made).toHaveLength(32);
    expect(made[0]!.agent).toBe('claude');
    await send('s32', initialize(32));
    expect(made).toHaveLength(33);
    await vi.waitFor(() => expect(made[0]!.close).toHaveBeenCalledOnce());
    // The evicted session's next message makes a fresh session, which evicts the next oldest.
    expect(await send('s0', initialize(200))).toMatchObject({ result: { from: 33 } });
    await vi.waitFor(() => expect(made[1]!.close).toHaveBeenCalledOnce());
  });

  it('closes a session on mcp://close and ignores an unknown one', async () => {
    await startHost();
    await send('a', initialize(1));
    handlers.get('mcp://close')!({ payload: { session: 'unknown' } });
    handlers.get('mcp://close')!({ payload: {} });
    expect(made[0]!.close).not.toHaveBeenCalled();
    handlers.get('mcp://close')!({ payload: { session: 'a' } });
    await vi.waitFor(() => expect(made[0]!.close).toHaveBeenCalledOnce());
    await send('a', initialize(2));
    expect(made).toHaveLength(2);
  });
});

describe('the serving flag', () => {
  const recorded = () => invoke.mock.calls.filter(([command]) => command === 'mcp_record_serving').map(([, args]) => args);
  const change = (next: typeof settings) => {
    settings = next;
    for (const listener of settingsListeners) listener();
  };

  it('follows mcpEnabled and ignores other settings', async () => {
    settings = { ...settings, mcpEnabled: false };
    await startHost();
    await vi.waitFor(() => expect(recorded()).toEqual([{ serving: false }]));
    change({ ...settings, mcpEnabled: true });
    change({ ...settings, theme: 'dark' });
    change({ ...settings, mcpEnabled: false });
    expect(recorded()).toEqual([{ serving: false }, { serving: true }, { serving: false }]);
  });

  it('tries again at the next settings change after a failed record', async () => {
    invoke.mockImplementation((command: string) => (command === 'mcp_record_serving' ? Promise.reject('disk full') : Promise.resolve(null)));
    await startHost();
    await vi.waitFor(() => expect(recorded()).toHaveLength(1));
    invoke.mockResolvedValue(null);
    change({ ...settings, theme: 'dark' });
    expect(recorded()).toEqual([{ serving: true }, { serving: true }]);
  });
});

describe('the activity list', () => {
  it('keeps the 50 newest entries, newest first, and tells its subscribers', async () => {
    vi.resetModules();
    const activity = await import('../../src/agents/activity.ts');
    const seen: number[] = [];
    activity.subscribeMcpActivity((list) => seen.push(list.length));
    for (let i = 0; i < 55; i++) activity.pushMcpActivity({ at: `t${i}`, agent: 'Codex', tool: 'search_clips', ok: true });
    const list = activity.getMcpActivity();
    expect(list).toHaveLength(50);
    expect(list[0]!.at).toBe('t54');
    expect(list[49]!.at).toBe('t5');
    expect(seen.at(-1)).toBe(50);
    expect(activity.getMcpActivity()).toBe(list);
  });
});
