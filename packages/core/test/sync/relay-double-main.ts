// The relay double as a process of its own, for hosts outside Node (the in-shell test host). It prints
// one JSON line {relayUrl, otherUrl}: `otherUrl` is a second loopback port that only counts the
// WebSocket upgrades it is asked for, so a page can show it opened none there. GET "/double/stats" on
// the relay's port answers {upgrades, otherUpgrades, connected} to any origin. It ends with its
// standard input.
// Run: npx vite-node packages/core/test/sync/relay-double-main.ts
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { startRelayDouble, type RelayDouble } from './relay-double.ts';

let otherUpgrades = 0;
const other = createServer((_request, response) => response.writeHead(404).end());
other.on('upgrade', (_request, socket) => {
  otherUpgrades += 1;
  socket.destroy();
});
await new Promise<void>((resolve) => other.listen(0, '127.0.0.1', resolve));
const seen: { double?: RelayDouble } = {};
const double = await startRelayDouble({
  stats: () => ({ upgrades: seen.double?.upgrades() ?? 0, otherUpgrades, connected: seen.double?.connected() ?? [] }),
});
seen.double = double;
const otherPort = (other.address() as AddressInfo).port;
process.stdout.write(`${JSON.stringify({ relayUrl: double.relayUrl, otherUrl: `ws://127.0.0.1:${otherPort}/sync` })}\n`);

const end = () => {
  other.close();
  void double.close().then(() => process.exit(0));
};
process.stdin.on('end', end);
process.stdin.on('close', end);
process.stdin.resume();
