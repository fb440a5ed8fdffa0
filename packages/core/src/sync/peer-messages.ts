// Peer messages: the payload of every LAN frame the front end sends or receives. The back end only adds
// and strips the frame's length prefix; the sender and recipient travel inside the message.
//
//   data:    1 | F | from (F bytes) | T | to (T bytes) | payload (the rest, may be empty)
//   ping:    2 | F | from (F bytes)
//   hello:   3 | MessagePack of the LAN hello record
//   pairing: 4 | MessagePack of the pairing frame
// Ids are UTF-8 of 1 to 255 bytes. Vectors: testdata/peer-messages.json.

import { decode, encode } from '@msgpack/msgpack';
import { utf8Decode, utf8Encode } from '../keys/bytes.ts';
import type { LanHello } from '../keys/peers.ts';

export const PEER_DATA = 1;
export const PEER_PING = 2;
export const PEER_HELLO = 3;
export const PEER_PAIRING = 4;

const ID_LENGTH_ERROR = 'device ids must be 1-255 bytes';

export type PeerMessage =
  | { readonly t: 'data'; readonly from: string; readonly to: string; readonly payload: Uint8Array }
  | { readonly t: 'ping'; readonly from: string }
  | { readonly t: 'hello'; readonly hello: LanHello }
  | { readonly t: 'pairing'; readonly frame: unknown };

function idBytes(id: string): Uint8Array {
  const bytes = utf8Encode(id);
  if (bytes.length < 1 || bytes.length > 255) throw new Error(ID_LENGTH_ERROR);
  return bytes;
}

function withKind(kind: number, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(1 + body.length);
  out[0] = kind;
  out.set(body, 1);
  return out;
}

/** The payload bytes of a message. Throws "device ids must be 1-255 bytes" for an id out of range. */
export function encodePeerMessage(message: PeerMessage): Uint8Array {
  switch (message.t) {
    case 'data': {
      const from = idBytes(message.from);
      const to = idBytes(message.to);
      const out = new Uint8Array(3 + from.length + to.length + message.payload.length);
      out[0] = PEER_DATA;
      out[1] = from.length;
      out.set(from, 2);
      out[2 + from.length] = to.length;
      out.set(to, 3 + from.length);
      out.set(message.payload, 3 + from.length + to.length);
      return out;
    }
    case 'ping': {
      const from = idBytes(message.from);
      const out = new Uint8Array(2 + from.length);
      out[0] = PEER_PING;
      out[1] = from.length;
      out.set(from, 2);
      return out;
    }
    case 'hello':
      return withKind(PEER_HELLO, encode(message.hello));
    case 'pairing':
      return withKind(PEER_PAIRING, encode(message.frame));
  }
}

/** The shape of a decoded hello; its signature and proof are checked by the LAN link, not here. */
export function isLanHello(value: unknown): value is LanHello {
  if (typeof value !== 'object' || value === null) return false;
  const h = value as Record<string, unknown>;
  return (
    h.t === 'hello' &&
    h.v === 1 &&
    ['deviceId', 'publicKey', 'discoveryTag', 'nonce', 'signature', 'proof'].every((key) => typeof h[key] === 'string')
  );
}

/** The message in `bytes`, or undefined when they are not a valid one. Never throws. */
export function decodePeerMessage(bytes: Uint8Array): PeerMessage | undefined {
  if (bytes.length === 0) return undefined;
  try {
    switch (bytes[0]) {
      case PEER_DATA: {
        const f = bytes[1] ?? 0;
        const t = bytes[2 + f] ?? 0;
        const header = 3 + f + t;
        if (f === 0 || t === 0 || bytes.length < header) return undefined;
        return {
          t: 'data',
          from: utf8Decode(bytes.subarray(2, 2 + f)),
          to: utf8Decode(bytes.subarray(3 + f, header)),
          payload: bytes.subarray(header),
        };
      }
      case PEER_PING: {
        const f = bytes[1] ?? 0;
        if (f === 0 || bytes.length !== 2 + f) return undefined;
        return { t: 'ping', from: utf8Decode(bytes.subarray(2)) };
      }
      case PEER_HELLO: {
        const hello = decode(bytes.subarray(1));
        return isLanHello(hello) ? { t: 'hello', hello } : undefined;
      }
      case PEER_PAIRING:
        return { t: 'pairing', frame: decode(bytes.subarray(1)) };
      default:
        return undefined;
    }
  } catch {
    return undefined;
  }
}
