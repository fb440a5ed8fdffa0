// An AI agent as the tests see one: the Model Context Protocol SDK's client starts `VONDO mcp --agent
// claude` over standard input and output, connects (initialize), pings PINGS times and closes.
//   node agent_client.mjs VONDO [PINGS]
// Prints one JSON line: {connected, pings, exitCode, error}. The forwarder gets this process's whole
// environment (HOME and APPIMAGE included), as an agent started from a user's shell passes it on.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [vondo, pingsArg = '2'] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: vondo,
  args: ['mcp', '--agent', 'claude'],
  env: { ...process.env },
  stderr: 'inherit',
});
const client = new Client({ name: 'vondo-test-agent', version: '1.0.0' });
const report = { connected: false, pings: 0, exitCode: null, error: null };
// The forwarder's process, kept to read its exit status once the client has closed it.
let forwarder = null;
try {
  const connecting = client.connect(transport);
  forwarder = transport._process ?? null;
  await connecting;
  report.connected = true;
  for (let i = 0; i < Number(pingsArg); i += 1) {
    await client.ping();
    report.pings += 1;
  }
} catch (error) {
  report.error = error instanceof Error ? error.message : String(error);
}
await client.close();
if (forwarder !== null) {
  if (forwarder.exitCode === null) await new Promise((resolve) => forwarder.once('close', resolve));
  report.exitCode = forwarder.exitCode;
}
process.stdout.write(`${JSON.stringify(report)}\n`);
