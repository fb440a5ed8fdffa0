// The agent tools through the protocol SDK's own client, over a transport that hands each message to a
// session's `deliver`, against a started window over a memory library.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import type { Transport } from '@modelcontextprotocol/sdk/shared/transport.js';
import type { JSONRPCMessage } from '@modelcontextprotocol/sdk/types.js';
import type { McpActivityEntry } from '../../src/agents/activity';
import type { AgentServerSession } from '../../src/agents/host';
import { InProcessTransport } from '../../src/agents/in-process-transport';
import { createMcpSession } from '../../src/agents/session';
import { openEditWindow } from '../../../../packages/core/test/library/edit-fixtures';

vi.mock('../../src/library/clip-repo.ts', () => ({ clipRepo: () => undefined }));

const READING = ['search_clips', 'get_recent_clips', 'get_clips_by_time', 'get_clips_by_category', 'list_collections', 'get_clip_content'];
const WRITING = ['create_clip', 'update_clip', 'delete_clip', 'create_collection', 'add_clip_to_collection', 'remove_clip_from_collection', 'set_capture_paused'];
const NO_SUCH_CLIP = 'No clip with that id, or it is one agents cannot see.';

class SessionTransport implements Transport {
  onmessage?: Transport['onmessage'];
  onclose?: Transport['onclose'];
  onerror?: Transport['onerror'];
  constructor(readonly session: AgentServerSession) {}
  start = () => Promise.resolve();
  close = () => (this.onclose?.(), Promise.resolve());
  async send(message: JSONRPCMessage): Promise<void> {
    const answer = await this.session.deliver(message);
    if (answer !== null) this.onmessage?.(answer as JSONRPCMessage);
  }
}

const opened: (() => Promise<void>)[] = [];
afterEach(async () => {
  for (const close of opened.splice(0)) await close();
});

type Hits = { id: string; matchedByMeaning?: boolean }[];

/** A session over a fresh window; `hits`, when given, stands in for the library's search results. */
async function connect(settings: Record<string, unknown> = {}, agentId = 'claude', hits?: () => Hits) {
  const w = await openEditWindow();
  for (const [key, value] of Object.entries({ mcpAllowWrite: true, mcpAllowContent: true, ...settings })) {
    await w.repo.settings.updateSetting(key, value);
  }
  const activity: McpActivityEntry[] = [];
  const paused: boolean[] = [];
  const repo = w.repo;
  const search = hits === undefined ? repo.search : { query: async () => hits() };
  const session = await createMcpSession(agentId, (entry) => activity.push(entry), {
    repo: {
      getEngine: () => repo.getEngine(),
      lists: repo.lists,
      search: search as typeof repo.search,
      edits: repo.edits,
      collections: repo.collections,
      bulk: repo.bulk,
      settings: repo.settings,
    },
    setPaused: async (value) => (paused.push(value), { paused: value }),
    now: () => Date.now(),
  });
  const client = new Client({ name: 'test-agent', version: '1.0.0' });
  await client.connect(new SessionTransport(session));
  opened.push(() => client.close());

  const call = async (name: string, args: Record<string, unknown> = {}) => {
    const result = (await client.callTool({ name, arguments: args })) as { content: { text: string }[]; isError?: boolean };
    const text = result.content[0]!.text;
    return result.isError === true ? { error: text } : (JSON.parse(text) as Record<string, unknown>);
  };
  const ids = async (name: string, args: Record<string, unknown> = {}) =>
    ((await call(name, args)).clips as { id: string }[]).map((clip) => clip.id);
  return { w, session, client, call, ids, activity, paused };
}

describe('the tools list', () => {
  it('follows the write setting at the next message, in order and with the annotations of each set', async () => {
    const { w, client } = await connect({ mcpAllowWrite: false });
    expect((await client.listTools()).tools.map((tool) => tool.name)).toEqual(READING);
    await w.repo.settings.updateSetting('mcpAllowWrite', true);
    const tools = (await client.listTools()).tools;
    expect(tools.map((tool) => tool.name)).toEqual([...READING, ...WRITING]);
    const byName = new Map(tools.map((tool) => [tool.name, tool]));
    expect(byName.get('search_clips')!.annotations).toEqual({ title: 'Search clips', readOnlyHint: true, openWorldHint: false });
    expect(byName.get('create_clip')!.annotations).toMatchObject({ destructiveHint: false, idempotentHint: false });
    expect(byName.get('set_capture_paused')!.annotations).toMatchObject({ destructiveHint: false, idempotentHint: true });
    expect(byName.get('delete_clip')!.annotations).toMatchObject({ destructiveHint: true, idempotentHint: true });
    expect(byName.get('search_clips')!.inputSchema.properties).toHaveProperty('limit');
  });

  it('leaves get_clip_content out while full text is off, and the server says who it is', async () => {
    const { client, call } = await connect({ mcpAllowContent: false });
    expect((await client.listTools()).tools.map((tool) => tool.name)).not.toContain('get_clip_content');
    expect(client.getServerVersion()).toMatchObject({ name: 'vondo', title: 'Vondo' });
    expect(client.getInstructions()).toMatch(/^Vondo is the user's clipboard history/);
    expect((await call('get_clip_content', { id: 'x' })).error).toMatch(/disabled/);
  });
});

describe('what agents can see', () => {
  it('refuses concealed, password, ephemeral, deleted, expired and unknown clips alike', async () => {
    const { w, call, ids } = await connect();
    const past = new Date(Date.now() - 1000).toISOString();
    const hidden = await w.seed(
      { text: 'secret one', sensitive: true },
      { text: 'hunter2', type: 'password' },
      { text: 'fleeting', ephemeral: true },
      { text: 'thrown away', deletedAt: past },
      { text: 'gone by now', expiresAt: past },
    );
    const [shown] = await w.seed({ text: 'plain words' });
    for (const id of [...hidden, 'no-such-id']) expect(await call('get_clip_content', { id })).toEqual({ error: NO_SUCH_CLIP });
    expect(await ids('get_recent_clips')).toEqual([shown]);
    expect(await call('get_clip_content', { id: ` ${shown!} ` })).toMatchObject({ id: shown, content: 'plain words' });
  });

  it('keeps only search hits whose title and preview hold every word, and no meaning matches, while full text is off', async () => {
    let hits: Hits = [];
    const { w, ids, call } = await connect({ mcpAllowContent: false }, 'claude', () => hits);
    const [inTitle, inBodyOnly, byMeaning, oneWord] = await w.seed(
      { text: 'deploy notes\nkubectl rollout', title: 'Kubectl rollout', preview: 'deploy notes' },
      { text: 'release plan\nkubectl rollout again', title: 'release plan', preview: 'release plan' },
      { text: 'kubectl rollout by meaning', title: 'kubectl rollout', preview: 'k8s' },
      { text: 'kubectl only', title: 'kubectl only', preview: 'kubectl only' },
    );
    hits = [{ id: inTitle! }, { id: inBodyOnly! }, { id: byMeaning!, matchedByMeaning: true }, { id: oneWord! }];
    expect(await ids('search_clips', { query: '"kubectl" rollout' })).toEqual([inTitle]);
    await w.repo.settings.updateSetting('mcpAllowContent', true);
    expect(await ids('search_clips', { query: 'kubectl rollout' })).toEqual([inTitle, inBodyOnly, byMeaning, oneWord]);
    const found = (await call('search_clips', { query: 'kubectl', limit: 3 })).clips as { id: string; matchedBy?: string }[];
    expect(found.map((clip) => clip.matchedBy)).toEqual([undefined, undefined, 'meaning']);
  });

  it('finds a clip by its words through the library search', async () => {
    const { w, ids } = await connect();
    const [clip] = await w.seed({ text: 'offline sync decision' }, { text: 'something else' });
    expect(await ids('search_clips', { query: 'offline sync' })).toEqual([clip]);
  });

  it('lists the newest clips by copy time alone, and a day or a time as bounds', async () => {
    const { w, ids } = await connect();
    const day = (hour: number) => new Date(2026, 9, 16, hour).toISOString();
    const [oldPinned, morning, evening, exact, nextDay] = await w.seed(
      { text: 'old pinned', pinned: true, createdAt: new Date(2026, 9, 1).toISOString() },
      { text: 'morning', createdAt: day(0) },
      { text: 'evening', createdAt: day(23) },
      { text: 'exact', createdAt: '2026-10-16T18:00:00.000Z' },
      { text: 'next day', createdAt: new Date(2026, 9, 17, 0).toISOString() },
    );
    expect(await ids('get_recent_clips', { limit: 2 })).not.toContain(oldPinned);
    const onTheDay = await ids('get_clips_by_time', { from: '2026-10-16', to: '2026-10-16' });
    expect(onTheDay).toEqual(expect.arrayContaining([morning, evening]));
    expect(onTheDay).not.toContain(nextDay);
    expect(onTheDay).not.toContain(oldPinned);
    expect(await ids('get_clips_by_time', { to: '2026-10-16T18:00:00Z' })).toContain(exact);
    expect(await ids('get_clips_by_time', { to: '2026-10-16T17:59:59.999Z' })).not.toContain(exact);
  });
});

describe('changing the library', () => {
  it('files new clips by name ignoring case, creates missing collections once, and conceals sensitive ones', async () => {
    const { w, call, ids } = await connect();
    const work = await w.repo.collections.createCollection(' work ');
    const first = await call('create_clip', { text: 'use port 8443', collections: ['WORK', 'Ideas'] });
    expect(first.collections).toEqual([
      { id: work, name: 'work', created: false },
      { id: expect.any(String), name: 'Ideas', created: true },
    ]);
    const again = await call('create_collection', { name: 'ideas' });
    expect(again).toMatchObject({ name: 'Ideas', created: false });
    const stored = await w.stored(first.id as string);
    expect(stored.meta.sourceApp).toBe('Claude Code');
    expect(stored.collectionIds).toEqual(expect.arrayContaining([work, again.id]));

    const secret = await call('create_clip', { text: 'token abc', sensitive: true });
    expect((await w.stored(secret.id as string)).sensitive).toBe(true);
    expect(await ids('get_recent_clips')).toEqual([first.id]);
    expect(await call('get_clip_content', { id: secret.id })).toEqual({ error: NO_SUCH_CLIP });
    expect(await call('create_clip', { text: 'x', collectionIds: ['missing'] })).toEqual({
      error: 'No collection with id missing. Use list_collections, or pass a name in collections to create one.',
    });
  });

  it('edits, files, unfiles, trashes and pauses', async () => {
    const { w, call, paused } = await connect();
    const [clip] = await w.seed({ text: 'first text' });
    expect(await call('update_clip', { id: clip })).toEqual({ error: 'Give text, title, or both.' });
    expect(await call('update_clip', { id: clip, title: 'Renamed' })).toEqual({ id: clip, title: 'Renamed' });
    expect(w.text(await w.stored(clip!))).toBe('first text');

    const added = await call('add_clip_to_collection', { clipId: clip, collection: 'Inbox' });
    expect(added.changed).toBe(true);
    expect(await call('add_clip_to_collection', { clipId: clip, collectionId: added.collectionId })).toMatchObject({ changed: false });
    expect(await call('add_clip_to_collection', { clipId: clip })).toEqual({ error: 'Give collectionId or collection.' });
    expect(await call('remove_clip_from_collection', { clipId: clip, collectionId: added.collectionId })).toMatchObject({ changed: true });
    expect(await call('list_collections')).toEqual({ collections: [{ id: added.collectionId, name: 'Inbox', icon: expect.any(String) }], count: 1 });

    expect(await call('delete_clip', { id: clip })).toEqual({ id: clip, movedToTrash: true });
    expect((await w.stored(clip!)).deletedAt).toBeDefined();
    expect(await call('delete_clip', { id: clip })).toEqual({ error: NO_SUCH_CLIP });
    expect(await call('set_capture_paused', { paused: true })).toEqual({ paused: true });
    expect(paused).toEqual([true]);
  });
});

describe('bad input', () => {
  it.each([
    ['get_recent_clips', { limit: 0 }],
    ['get_recent_clips', { limit: 101 }],
    ['get_clips_by_category', { category: 'password' }],
    ['create_clip', { text: 'x', title: 'y'.repeat(201) }],
    ['create_clip', { text: 'x', collections: Array.from({ length: 21 }, (_, i) => `c${i}`) }],
    ['search_clips', { query: '' }],
  ])('refuses %s %j before it runs, unrecorded, and the session goes on', async (name, args) => {
    const { call, activity } = await connect();
    expect((await call(name, args)).error).toBeDefined();
    expect(activity).toEqual([]);
    expect(await call('get_recent_clips')).toEqual({ clips: [], count: 0 });
    expect(activity).toMatchObject([{ agent: 'Claude Code', tool: 'get_recent_clips', ok: true }]);
  });

  it('says which time bound does not read, records the refusal, and names an unknown agent generically', async () => {
    const { call, activity } = await connect({}, 'other');
    expect(await call('get_clips_by_time', { from: '2026-02-30' })).toEqual({
      error: '"2026-02-30" is not an ISO-8601 date or time. Use a form like 2026-10-16 or 2026-10-16T09:00:00Z.',
    });
    expect(activity).toMatchObject([{ agent: 'An AI agent', tool: 'get_clips_by_time', ok: false }]);
  });

  it('refuses writes that the settings turned off meanwhile, and answers a response from the agent with null', async () => {
    const { w, call, session } = await connect();
    await w.repo.settings.updateSetting('mcpAllowWrite', false);
    expect((await call('create_clip', { text: 'x' })).error).toMatch(/disabled/);
    expect(await session.deliver({ jsonrpc: '2.0', id: 99, result: {} })).toBeNull();
  });
});

describe('the in-process transport', () => {
  it('fails a request still waiting when its session closes, and drops what the server sends unasked', async () => {
    const transport = new InProcessTransport();
    transport.onmessage = () => undefined;
    const waiting = transport.deliver({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: {} });
    await transport.send({ jsonrpc: '2.0', method: 'notifications/tools/list_changed' });
    await transport.send({ jsonrpc: '2.0', id: 2, result: {} });
    await transport.close();
    await expect(waiting).rejects.toThrow('The agent session was closed.');
    expect(transport.waiting.size).toBe(0);
  });
});
