// The relay double's WebSocket side: the sessions of connected devices, grouped by `groupTag`.
import { randomBytes } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { deviceIdMatches, verifySignature } from '../../src/keys/identity.ts';
import { decodeRelayEnvelope, encodeRelayEnvelope } from '../../src/sync/frames.ts';
import { acceptWebSocket, type WsConnection } from './ws-server.ts';

interface Client {
  readonly ws: WsConnection;
  hello?: { deviceId: string; publicKey: string; groupTag: string };
  nonce?: string;
  authed: boolean;
}

export interface RelayHubControls {
  /** Upgrade requests seen on "/sync", answered or not. */
  readonly upgrades: () => number;
  /** Every text message received, parsed, with its sender (undefined before hello). */
  readonly received: { from: string | undefined; message: Record<string, unknown> }[];
  /** Authenticated devices now connected. */
  readonly connected: () => string[];
  /** "ping" in `features` of later `ready` messages. */
  setPing(on: boolean): void;
  /** Upgrades left unanswered (the attempt hangs) while on. */
  holdUpgrades(on: boolean): void;
  /** Upgrades answered 503 (the attempt fails) while on. */
  refuseUpgrades(on: boolean): void;
  /** Nothing is answered or forwarded while on (a connection gone dead). */
  setSilent(on: boolean): void;
  /** Sends raw text or bytes to the connected device. */
  sendTo(deviceId: string, data: string | Uint8Array): void;
  /** Cuts every socket without a close frame. */
  dropAll(): void;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export class RelayHub {
  readonly #clients = new Set<Client>();
  readonly #held: Duplex[] = [];
  readonly #received: RelayHubControls['received'] = [];
  #upgrades = 0;
  #ping = true;
  #hold = false;
  #refuseAll = false;
  #silent = false;

  upgrade(request: IncomingMessage, socket: Duplex): void {
    socket.on('error', () => undefined);
    if (new URL(request.url ?? '/', 'http://127.0.0.1').pathname !== '/sync') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    this.#upgrades += 1;
    if (this.#refuseAll) {
      socket.end('HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    if (this.#hold) {
      this.#held.push(socket);
      return;
    }
    const ws = acceptWebSocket(request, socket);
    if (ws === undefined) return;
    const client: Client = { ws, authed: false };
    this.#clients.add(client);
    ws.onText = (text) => this.#text(client, text);
    ws.onBinary = (bytes) => this.#binary(client, bytes);
    ws.onClose = () => this.#gone(client);
  }

  dropAll(): void {
    for (const client of [...this.#clients]) client.ws.drop();
    for (const socket of this.#held.splice(0)) socket.destroy();
  }

  controls(): RelayHubControls {
    return {
      upgrades: () => this.#upgrades,
      received: this.#received,
      connected: () => [...this.#clients].filter((c) => c.authed).map((c) => c.hello?.deviceId ?? ''),
      setPing: (on) => {
        this.#ping = on;
      },
      holdUpgrades: (on) => {
        this.#hold = on;
      },
      refuseUpgrades: (on) => {
        this.#refuseAll = on;
      },
      setSilent: (on) => {
        this.#silent = on;
      },
      sendTo: (deviceId, data) => {
        for (const client of this.#clients) {
          if (client.hello?.deviceId !== deviceId) continue;
          if (typeof data === 'string') client.ws.sendText(data);
          else client.ws.sendBinary(data);
        }
      },
      dropAll: () => this.dropAll(),
    };
  }

  #send(client: Client, message: Record<string, unknown>): void {
    client.ws.sendText(JSON.stringify(message));
  }

  #refuse(client: Client, code: string): void {
    this.#send(client, { t: 'error', code });
    client.ws.close(1008, code);
  }

  #text(client: Client, text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!isObject(message)) return;
    this.#received.push({ from: client.hello?.deviceId, message });
    if (this.#silent) return;
    if (message.t === 'hello' && client.hello === undefined) {
      const { protocolVersion, deviceId, publicKey, groupTag } = message;
      if (protocolVersion !== 3) return this.#refuse(client, 'upgrade-required');
      if (typeof deviceId !== 'string' || typeof publicKey !== 'string' || typeof groupTag !== 'string' || !deviceIdMatches(deviceId, publicKey)) {
        return this.#refuse(client, 'bad-hello');
      }
      client.hello = { deviceId, publicKey, groupTag };
      client.nonce = randomBytes(24).toString('base64');
      return this.#send(client, { t: 'challenge', nonce: client.nonce });
    }
    if (message.t === 'auth' && client.hello !== undefined && !client.authed) {
      const signature = message.signature;
      if (typeof signature !== 'string' || !verifySignature(client.hello.publicKey, client.nonce ?? '', signature)) {
        return this.#refuse(client, 'auth-failed');
      }
      for (const other of this.#clients) {
        if (other !== client && other.authed && other.hello?.deviceId === client.hello.deviceId) other.ws.close(4000, 'replaced');
      }
      client.authed = true;
      const group = this.#group(client.hello.groupTag);
      this.#send(client, { t: 'ready', features: this.#ping ? ['ping'] : [], deviceCount: group.length });
      return this.#presence(client.hello.groupTag);
    }
    if (message.t === 'ping' && client.authed && this.#ping) this.#send(client, { t: 'pong' });
  }

  #binary(client: Client, bytes: Uint8Array): void {
    if (this.#silent || !client.authed || client.hello === undefined) return;
    const envelope = decodeRelayEnvelope(bytes);
    if (envelope === undefined) return;
    const forwarded = encodeRelayEnvelope(client.hello.deviceId, envelope.payload);
    for (const other of this.#group(client.hello.groupTag)) {
      if (other.hello?.deviceId === envelope.peerId) other.ws.sendBinary(forwarded);
    }
  }

  #gone(client: Client): void {
    if (!this.#clients.delete(client)) return;
    if (!client.authed || client.hello === undefined) return;
    const { deviceId, groupTag } = client.hello;
    if (this.#group(groupTag).some((c) => c.hello?.deviceId === deviceId)) return;
    for (const other of this.#group(groupTag)) this.#send(other, { t: 'peer-gone', deviceId });
    this.#presence(groupTag);
  }

  #group(tag: string): Client[] {
    return [...this.#clients].filter((c) => c.authed && c.hello?.groupTag === tag);
  }

  #presence(tag: string): void {
    const members = this.#group(tag);
    const devices = members.map((c) => ({ deviceId: c.hello?.deviceId, online: true, publicKey: c.hello?.publicKey }));
    for (const member of members) this.#send(member, { t: 'presence', devices });
  }
}
