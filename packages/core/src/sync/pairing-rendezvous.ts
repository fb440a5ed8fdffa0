// A pairing session's slots served both ways at once, on the LAN and through the relay: publishing
// that survives either way failing, waiting that takes whichever way delivers first, and finding an
// invite from the code the user typed.

import type { GroupKey } from '../keys/group-key.ts';
import { logDebug, logWarn } from '../log/log.ts';
import { errorMessage } from '../platform/native.ts';
import { inviteSlotId } from './pairing-frames.ts';
import { LanPairingRendezvous } from './pairing-lan.ts';
import type { PairingLan } from './pairing-lan-port.ts';
import { relayPairingClient, type RelayPairingClient } from './pairing-relay.ts';

/** The longest LAN search for an invite by its code. */
export const FIND_INVITE_LAN_MS = 12_000;

export interface PairingRoadsOptions {
  readonly lan: PairingLan;
  /** The current group key, or null before this device has one. */
  readonly currentGroup: () => GroupKey | null;
  /** This device's id, which a LAN search starts the transport with. */
  readonly deviceId: () => string;
  readonly relay?: RelayPairingClient;
  readonly debug?: (event: string, fields: Record<string, unknown>) => void;
  readonly warn?: (event: string, fields: Record<string, unknown>) => void;
}

export interface PairingRoads {
  readonly openPairingRendezvous: (sessionId: string) => LanPairingRendezvous;
  readonly publishPairingText: (
    text: string,
    slot: string,
    rendezvous: LanPairingRendezvous | null,
    onLanOnly?: (relayError: unknown) => void,
  ) => Promise<void>;
  readonly pollPairingSlot: (slot: string, signal: AbortSignal) => Promise<string | null>;
  readonly fetchPairingSlot: (id: string) => Promise<string | null>;
  readonly awaitPairingSlot: (rendezvous: LanPairingRendezvous | null, slot: string, signal: AbortSignal) => Promise<string | null>;
  readonly findInvite: (code: string, relayId: string) => Promise<string | null>;
}

/** Resolves with the first text any of the waits brings, or null once all of them ended empty. */
function firstText(waits: readonly Promise<string | null>[]): Promise<string | null> {
  return new Promise((resolve) => {
    let pending = waits.length;
    for (const wait of waits) {
      wait
        .catch(() => null)
        .then((text) => {
          pending -= 1;
          if (text !== null) resolve(text);
          else if (pending === 0) resolve(null);
        });
    }
  });
}

/** An abort controller that also aborts when the outer signal does. */
function following(outer?: AbortSignal): { controller: AbortController; release: () => void } {
  const controller = new AbortController();
  const abort = (): void => controller.abort();
  if (outer?.aborted === true) controller.abort();
  outer?.addEventListener('abort', abort, { once: true });
  return { controller, release: () => outer?.removeEventListener('abort', abort) };
}

export function pairingRoads(options: PairingRoadsOptions): PairingRoads {
  const relay = options.relay ?? relayPairingClient();
  const debug = options.debug ?? ((event, fields) => logDebug(`sync.${event}`, fields));
  const warn = options.warn ?? ((event, fields) => logWarn(event, fields));

  const openPairingRendezvous = (sessionId: string): LanPairingRendezvous =>
    new LanPairingRendezvous(sessionId, options.lan, { group: options.currentGroup(), onDebug: debug });

  const publishPairingText: PairingRoads['publishPairingText'] = async (text, slot, rendezvous, onLanOnly) => {
    rendezvous?.publish(slot, text);
    try {
      await relay.publish(slot, text);
    } catch (error) {
      if (rendezvous === null) throw error;
      warn('pairing.publish.lan_only', { slot, relayError: errorMessage(error) });
      onLanOnly?.(error);
    }
  };

  const awaitPairingSlot: PairingRoads['awaitPairingSlot'] = async (rendezvous, slot, signal) => {
    const { controller, release } = following(signal);
    try {
      const waits = [relay.poll(slot, controller.signal)];
      if (rendezvous !== null) waits.push(rendezvous.wait(slot, controller.signal));
      return await firstText(waits);
    } finally {
      controller.abort();
      release();
    }
  };

  /** The invite of the session on the LAN within the search's time; null on any failure. */
  const searchLan = async (sessionId: string, signal: AbortSignal): Promise<string | null> => {
    const rendezvous = openPairingRendezvous(sessionId);
    const search = new AbortController();
    const stopSearch = (): void => search.abort();
    const timer = setTimeout(stopSearch, FIND_INVITE_LAN_MS);
    signal.addEventListener('abort', stopSearch, { once: true });
    try {
      await rendezvous.start(options.deviceId());
      return await rendezvous.wait(inviteSlotId(sessionId), search.signal);
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
      signal.removeEventListener('abort', stopSearch);
      await rendezvous.stop(true);
    }
  };

  const findInvite: PairingRoads['findInvite'] = async (code, relayId) => {
    // Once the relay brought the invite, the LAN search ends: its stop hands the transport back, which
    // must happen before the caller claims it for the session.
    const done = new AbortController();
    const lan = searchLan(code.toLowerCase(), done.signal);
    const online = relay.fetchSlot(relayId);
    const found = await firstText([lan, online]);
    done.abort();
    await lan;
    return found;
  };

  return {
    openPairingRendezvous,
    publishPairingText,
    pollPairingSlot: (slot, signal) => relay.poll(slot, signal),
    fetchPairingSlot: (id) => relay.fetchSlot(id),
    awaitPairingSlot,
    findInvite,
  };
}
