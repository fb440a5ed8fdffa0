// A double of the relay service on 127.0.0.1, both of its endpoints on one port.
// The pairing endpoint: POST "/pairing" stores {payload, slot} and answers a short code; GET "/pairing/"
// and a slot id (or that code) answers {payload}, 404 while nothing is stored. It can refuse the next
// publishes, and it counts what it was asked.
// The WebSocket endpoint ("/sync"): after `hello` it sends `challenge` and checks `auth` against the
// hello's key; it answers `ready` (with or without "ping"), keeps `presence` per `groupTag`, announces
// `peer-gone`, forwards envelopes with the peer id rewritten to the sender's, and sends `error` codes and
// `unpaired` when a test asks. A test can hold upgrades unanswered, go silent, or drop every socket.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { RelayHub, type RelayHubControls } from './relay-hub.ts';

export interface RelayDouble extends RelayHubControls {
  readonly baseUrl: string;
  /** The WebSocket address of the relay link. */
  readonly relayUrl: string;
  readonly posts: { slot: string; payload: string }[];
  readonly gets: string[];
  /** The next `count` publishes answer `status` with `error` in the body (or no body text). */
  refusePublishes(count: number, status?: number, error?: string): void;
  close(): Promise<void>;
}

const MAX_BODY = 1 << 20;

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk: string) => {
      body += chunk;
      if (body.length > MAX_BODY) request.destroy(new Error('body too large'));
    });
    request.on('end', () => resolve(body));
    request.on('error', reject);
  });
}

function reply(response: ServerResponse, status: number, body: unknown): void {
  response.writeHead(status, { 'Content-Type': 'application/json' });
  response.end(body === undefined ? '' : JSON.stringify(body));
}

export interface RelayDoubleOptions {
  /** Served to any origin at GET "/double/stats", for a page to read what the double saw. */
  readonly stats?: () => Record<string, unknown>;
}

export async function startRelayDouble(options: RelayDoubleOptions = {}): Promise<RelayDouble> {
  const slots = new Map<string, string>();
  const codes = new Map<string, string>();
  const posts: { slot: string; payload: string }[] = [];
  const gets: string[] = [];
  let refusals: { count: number; status: number; error: string | undefined } = { count: 0, status: 503, error: undefined };

  const server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    if (request.method === 'POST' && url.pathname === '/pairing') {
      readBody(request).then(
        (text) => {
          if (refusals.count > 0) {
            refusals = { ...refusals, count: refusals.count - 1 };
            return reply(response, refusals.status, refusals.error === undefined ? {} : { error: refusals.error });
          }
          let body: { slot?: unknown; payload?: unknown } = {};
          try {
            body = JSON.parse(text) as typeof body;
          } catch {
            return reply(response, 400, { error: 'invalid JSON' });
          }
          if (typeof body.slot !== 'string' || typeof body.payload !== 'string') return reply(response, 400, { error: 'slot and payload required' });
          posts.push({ slot: body.slot, payload: body.payload });
          slots.set(body.slot, body.payload);
          const code = body.slot.slice(0, 6).toUpperCase();
          codes.set(code, body.slot);
          return reply(response, 200, { code });
        },
        () => reply(response, 400, { error: 'unreadable body' }),
      );
      return;
    }
    if (request.method === 'GET' && url.pathname === '/double/stats' && options.stats) {
      response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      response.end(JSON.stringify(options.stats()));
      return;
    }
    if (request.method === 'GET' && url.pathname.startsWith('/pairing/')) {
      const id = decodeURIComponent(url.pathname.slice('/pairing/'.length));
      gets.push(id);
      const payload = slots.get(id) ?? slots.get(codes.get(id.toUpperCase()) ?? '');
      return payload === undefined ? reply(response, 404, { error: 'not found' }) : reply(response, 200, { payload });
    }
    reply(response, 404, { error: 'no such endpoint' });
  });
  const hub = new RelayHub();
  server.on('upgrade', (request, socket) => hub.upgrade(request, socket));
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    ...hub.controls(),
    baseUrl: `http://127.0.0.1:${port}`,
    relayUrl: `ws://127.0.0.1:${port}/sync`,
    posts,
    gets,
    refusePublishes: (count, status = 503, error) => {
      refusals = { count, status, error };
    },
    close: () =>
      new Promise((resolve) => {
        hub.dropAll();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** A loopback address where nothing listens: a port the system gave out and took back. */
export async function closedLoopbackUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}
