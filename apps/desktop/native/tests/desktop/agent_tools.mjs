// An AI agent that uses every tool: the Model Context Protocol SDK's client starts `VONDO mcp --agent
// claude`, lists the tools, calls each with valid arguments and then with arguments outside its schema,
// and closes. COPIED is a text copied a moment before, which the search must find.
//   node agent_tools.mjs VONDO COPIED
// Prints one JSON object: {server, tools, calls: {step: result}, refused: [{tool, error, after}], exitCode}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [vondo, copied] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: vondo, args: ['mcp', '--agent', 'claude'], env: { ...process.env }, stderr: 'inherit' });
const client = new Client({ name: 'vondo-test-agent', version: '1.0.0' });
const connecting = client.connect(transport);
const forwarder = transport._process ?? null;
await connecting;

/** The tool's result object, or {error} for an error result. */
async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content?.[0]?.text ?? '';
  return result.isError === true ? { error: text } : JSON.parse(text);
}

const report = { server: client.getServerVersion(), tools: (await client.listTools()).tools, calls: {}, refused: [] };
const calls = report.calls;
const stamp = Date.now().toString(36);
calls.search = await call('search_clips', { query: copied });
calls.saved = await call('create_clip', { text: `agent note ${stamp}`, title: `Agent note ${stamp}`, collections: ['Agent notes'] });
calls.secret = await call('create_clip', { text: `agent secret ${stamp}`, sensitive: true });
calls.doomed = await call('create_clip', { text: `agent doomed ${stamp}`, type: 'code' });
calls.recent = await call('get_recent_clips', { limit: 100 });
calls.secretSearch = await call('search_clips', { query: `agent secret ${stamp}` });
calls.content = await call('get_clip_content', { id: calls.saved.id });
calls.secretContent = await call('get_clip_content', { id: calls.secret.id });
calls.updated = await call('update_clip', { id: calls.saved.id, title: `Renamed ${stamp}` });
calls.collection = await call('create_collection', { name: 'agent notes' });
calls.other = await call('create_collection', { name: `Agent shelf ${stamp}` });
calls.added = await call('add_clip_to_collection', { clipId: calls.saved.id, collectionId: calls.other.id });
calls.removed = await call('remove_clip_from_collection', { clipId: calls.saved.id, collectionId: calls.other.id });
calls.collections = await call('list_collections');
const today = new Date();
const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
calls.byTime = await call('get_clips_by_time', { from: day, to: day });
calls.byType = await call('get_clips_by_category', { category: 'code' });
calls.paused = await call('set_capture_paused', { paused: true });
calls.resumed = await call('set_capture_paused', { paused: false });
calls.deleted = await call('delete_clip', { id: calls.doomed.id });

for (const [tool, args] of [
  ['get_recent_clips', { limit: 0 }],
  ['search_clips', { query: 'x', limit: 101 }],
  ['get_clips_by_category', { category: 'password' }],
  ['create_clip', { text: 'x', title: 'y'.repeat(201) }],
  ['create_clip', { text: 'x', collections: Array.from({ length: 21 }, (_, i) => `c${i}`) }],
  ['update_clip', { id: calls.saved.id }],
  ['get_clip_content', { id: 'no-such-clip' }],
]) {
  let error;
  try {
    error = (await call(tool, args)).error ?? null;
  } catch (thrown) {
    error = `thrown: ${thrown.message}`;
  }
  report.refused.push({ tool, error, after: (await call('list_collections')).count });
}

await client.close();
if (forwarder !== null && forwarder.exitCode === null) await new Promise((resolve) => forwarder.once('close', resolve));
report.exitCode = forwarder?.exitCode ?? null;
process.stdout.write(`${JSON.stringify(report)}\n`);
