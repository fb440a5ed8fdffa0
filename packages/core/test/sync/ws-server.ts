// The server side of WebSocket for the test doubles: the upgrade of a node:http request and the frames
// of RFC 6455 (masked from the client, unmasked to it; text, binary, fragments, ping, close). Loopback
// use only; a message over the size limit or an unmasked client frame closes the connection.
import { createHash } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const MAX_MESSAGE = 32 << 20;

export interface WsConnection {
  readonly path: string;
  sendText(text: string): void;
  sendBinary(bytes: Uint8Array): void;
  /** A close frame, then the end of the stream. */
  close(code?: number, reason?: string): void;
  /** The TCP connection cut without a close frame. */
  drop(): void;
  onText: (text: string) => void;
  onBinary: (bytes: Uint8Array) => void;
  onClose: () => void;
}

function frame(opcode: number, payload: Uint8Array): Buffer {
  const length = payload.length;
  const head = length < 126 ? 2 : length < 65_536 ? 4 : 10;
  const out = Buffer.alloc(head + length);
  out[0] = 0x80 | opcode;
  if (length < 126) out[1] = length;
  else if (length < 65_536) {
    out[1] = 126;
    out.writeUInt16BE(length, 2);
  } else {
    out[1] = 127;
    out.writeBigUInt64BE(BigInt(length), 2);
  }
  out.set(payload, head);
  return out;
}

/** Completes the upgrade of `request` and returns the connection; undefined when it is not a WebSocket request. */
export function acceptWebSocket(request: IncomingMessage, socket: Duplex): WsConnection | undefined {
  const key = request.headers['sec-websocket-key'];
  if (typeof key !== 'string' || request.headers.upgrade?.toLowerCase() !== 'websocket') {
    socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    return undefined;
  }
  const accept = createHash('sha1').update(key + GUID).digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);

  let buffered: Buffer = Buffer.alloc(0);
  let parts: Buffer[] = [];
  let partsOpcode = 0;
  let closed = false;
  const write = (bytes: Buffer) => {
    if (!closed && socket.writable) socket.write(bytes);
  };
  const finish = () => {
    if (closed) return;
    closed = true;
    connection.onClose();
  };
  const connection: WsConnection = {
    path: request.url ?? '/',
    sendText: (text) => write(frame(1, Buffer.from(text, 'utf8'))),
    sendBinary: (bytes) => write(frame(2, bytes)),
    close: (code = 1000, reason = '') => {
      const body = Buffer.alloc(2 + Buffer.byteLength(reason));
      body.writeUInt16BE(code, 0);
      body.write(reason, 2);
      write(frame(8, body));
      socket.end();
      finish();
    },
    drop: () => {
      socket.destroy();
      finish();
    },
    onText: () => undefined,
    onBinary: () => undefined,
    onClose: () => undefined,
  };

  const message = (opcode: number, payload: Buffer) => {
    if (opcode === 1) connection.onText(payload.toString('utf8'));
    else if (opcode === 2) connection.onBinary(new Uint8Array(payload));
  };

  const parse = () => {
    for (;;) {
      if (buffered.length < 2) return;
      const b0 = buffered[0] ?? 0;
      const b1 = buffered[1] ?? 0;
      let length = b1 & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffered.length < 4) return;
        length = buffered.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffered.length < 10) return;
        length = Number(buffered.readBigUInt64BE(2));
        at = 10;
      }
      if ((b1 & 0x80) === 0 || length > MAX_MESSAGE) {
        connection.close(1002, 'protocol error');
        return;
      }
      if (buffered.length < at + 4 + length) return;
      const mask = buffered.subarray(at, at + 4);
      const payload = Buffer.from(buffered.subarray(at + 4, at + 4 + length));
      for (let i = 0; i < payload.length; i += 1) payload[i] = (payload[i] ?? 0) ^ (mask[i & 3] ?? 0);
      buffered = buffered.subarray(at + 4 + length);
      const fin = (b0 & 0x80) !== 0;
      const opcode = b0 & 0x0f;
      if (opcode === 8) {
        if (!closed) {
          write(frame(8, payload.subarray(0, 2)));
          socket.end();
        }
        finish();
        return;
      }
      if (opcode === 9) write(frame(10, payload));
      else if (opcode === 10) continue;
      else if (opcode === 0) {
        parts.push(payload);
        if (fin) {
          const whole = Buffer.concat(parts);
          parts = [];
          message(partsOpcode, whole);
        }
      } else if (fin) message(opcode, payload);
      else {
        partsOpcode = opcode;
        parts = [payload];
      }
    }
  };

  socket.on('data', (chunk: Buffer) => {
    buffered = buffered.length === 0 ? chunk : Buffer.concat([buffered, chunk]);
    if (parts.reduce((n, p) => n + p.length, 0) + buffered.length > MAX_MESSAGE + 16) {
      connection.close(1009, 'message too big');
      return;
    }
    parse();
  });
  socket.on('close', finish);
  socket.on('error', finish);
  return connection;
}
