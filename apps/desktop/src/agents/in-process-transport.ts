// The in-memory transport between one session's protocol server and the host. The host delivers one
// agent message at a time; a request's promise settles with the server's response to it, anything else
// settles with null at once. The server's own notifications and requests are dropped, so a session
// never sends the agent anything it did not ask for.
import type { Transport } from '@modelcontextprotocol/sdk/shared/transport.js';
import type { JSONRPCMessage } from '@modelcontextprotocol/sdk/types.js';

type RequestId = string | number;

function has(message: unknown, member: string): boolean {
  return typeof message === 'object' && message !== null && member in message;
}

export class InProcessTransport implements Transport {
  onmessage?: Transport['onmessage'];
  onclose?: Transport['onclose'];
  onerror?: Transport['onerror'];
  readonly waiting = new Map<RequestId, { resolve(response: unknown): void; reject(error: Error): void }>();

  start(): Promise<void> {
    return Promise.resolve();
  }

  send(message: JSONRPCMessage): Promise<void> {
    if (has(message, 'id') && !has(message, 'method')) {
      const id = (message as { id: RequestId }).id;
      const waiter = this.waiting.get(id);
      this.waiting.delete(id);
      waiter?.resolve(message);
    }
    return Promise.resolve();
  }

  /** Ends the session; requests still waiting fail at once instead of never being answered. */
  close(): Promise<void> {
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    for (const waiter of waiting) waiter.reject(new Error('The agent session was closed.'));
    this.onclose?.();
    return Promise.resolve();
  }

  /** Hands one agent message to the server: the response of a request, null for anything else. */
  deliver(message: unknown): Promise<unknown> {
    if (has(message, 'id') && has(message, 'method')) {
      const id = (message as { id: RequestId }).id;
      const answered = new Promise<unknown>((resolve, reject) => this.waiting.set(id, { resolve, reject }));
      this.onmessage?.(message as JSONRPCMessage);
      return answered;
    }
    this.onmessage?.(message as JSONRPCMessage);
    return Promise.resolve(null);
  }
}
