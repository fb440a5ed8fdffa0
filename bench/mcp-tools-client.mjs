// An agent timing tools through the real forwarder: `VONDO mcp --agent claude` over standard input and
// output, each call from the client's request to its parsed result.
//   node mcp-tools-client.mjs VONDO RUNS QUERY...
// Prints one JSON line: {search: [ms...], recent: [ms...], hits: [counts of the search results]}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [vondo, runsArg = '30', ...queries] = process.argv.slice(2);
const runs = Number(runsArg);
const client = new Client({ name: 'vondo-bench-agent', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: vondo, args: ['mcp', '--agent', 'claude'], env: { ...process.env }, stderr: 'inherit' }));


async function timed(name, args) {
  const began = performance.now();
  const result = await client.callTool({ name, arguments: args });
  const ms = performance.now() - began;
  if (result.isError === true) throw new Error(`${name}: ${result.content?.[0]?.text}`);
  return { ms, count: JSON.parse(result.content[0].text).count };
}

const report = { search: [], recent: [], hits: [] };
await timed('get_recent_clips', {});
await timed('search_clips', { query: queries[0] });
for (let i = 0; i < runs; i += 1) {
  const search = await timed('search_clips', { query: queries[i % queries.length] });
  report.search.push(search.ms);
  report.hits.push(search.count);
  report.recent.push((await timed('get_recent_clips', {})).ms);
}
await client.close();
process.stdout.write(`${JSON.stringify(report)}\n`);
