// The relay's side of a pairing session's slots: a text is published with POST "/pairing" and waited
// for by polling GET "/pairing/" with the slot id. The relay only stores and hands back texts; every
// text is signed or sealed by the pairing protocol before it gets here.

import { relayEndpoints } from './relay-endpoints.ts';

export const RELAY_UNREACHABLE = "Couldn't reach the Vondo pairing relay. Check your connection and try again.";
export const RELAY_REFUSED = 'Could not publish pairing code.';

export const PUBLISH_ATTEMPTS = 3;
/** Times the attempt number: 400 ms before the second attempt, 800 ms before the third. */
export const PUBLISH_BACKOFF_MS = 400;
export const POLL_INTERVAL_MS = 2000;
export const POLL_LIMIT_MS = 300_000;

export interface RelayPairingClient {
  /** Stores the text under the slot id; fails with the last attempt's error. */
  readonly publish: (slot: string, text: string) => Promise<void>;
  /** One look at a slot (or a short code): the text, or null for anything else. Never fails. */
  readonly fetchSlot: (id: string) => Promise<string | null>;
  /** Looks every 2 s for at most 5 minutes; null at the deadline or on abort. Never fails. */
  readonly poll: (slot: string, signal: AbortSignal) => Promise<string | null>;
}

export interface RelayPairingOptions {
  /** The pairing endpoint's base address, without "/pairing". */
  readonly baseUrl?: string;
  readonly fetch?: typeof fetch;
  readonly now?: () => number;
}

/** Resolves after `ms`, or at once when the signal aborts. */
function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted === true) return resolve();
    const done = (): void => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener('abort', done, { once: true });
  });
}

async function jsonBody(response: Response): Promise<Record<string, unknown>> {
  try {
    const body: unknown = await response.json();
    return typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function relayPairingClient(options: RelayPairingOptions = {}): RelayPairingClient {
  const base = options.baseUrl ?? relayEndpoints.pairingBaseUrl;
  const request = options.fetch ?? ((input, init) => fetch(input, init));
  const now = options.now ?? Date.now;

  const publishOnce = async (slot: string, text: string): Promise<void> => {
    let response: Response;
    try {
      response = await request(`${base}/pairing`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ payload: text, slot }),
      });
    } catch {
      throw new Error(RELAY_UNREACHABLE);
    }
    const body = await jsonBody(response);
    if (response.ok && typeof body.code === 'string' && body.code !== '') return;
    throw new Error(typeof body.error === 'string' && body.error !== '' ? body.error : RELAY_REFUSED);
  };

  const fetchSlot = async (id: string, signal?: AbortSignal): Promise<string | null> => {
    try {
      const response = await request(`${base}/pairing/${encodeURIComponent(id)}`, { method: 'GET', ...(signal ? { signal } : {}) });
      if (!response.ok) return null;
      const { payload } = await jsonBody(response);
      return typeof payload === 'string' ? payload : null;
    } catch {
      return null;
    }
  };

  return {
    publish: async (slot, text) => {
      let failure: unknown;
      for (let attempt = 1; attempt <= PUBLISH_ATTEMPTS; attempt += 1) {
        if (attempt > 1) await pause(PUBLISH_BACKOFF_MS * (attempt - 1));
        try {
          return await publishOnce(slot, text);
        } catch (error) {
          failure = error;
        }
      }
      throw failure;
    },
    fetchSlot: (id) => fetchSlot(id),
    poll: async (slot, signal) => {
      const deadline = now() + POLL_LIMIT_MS;
      while (!signal.aborted && now() < deadline) {
        const text = await fetchSlot(slot, signal);
        if (text !== null) return text;
        await pause(Math.min(POLL_INTERVAL_MS, Math.max(0, deadline - now())), signal);
      }
      return null;
    },
  };
}
