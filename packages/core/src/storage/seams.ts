// What the storage layer needs from the modules around it: the shell's command function and events
// (their shapes are the transport's), the envelope module and the window's log. Each is handed in by whoever builds the storage, with
// the real module as the default, so the layer runs the same over the real modules and over doubles.

import { openText, sealText } from '../keys/envelope.ts';
import type { GroupKey } from '../keys/group-key.ts';
import { logEvent } from '../log/log.ts';
import type { Envelope } from '../records/types.ts';

export type { GroupKey };
export type { EmitEvent, InvokeCommand, ListenEvent } from '../transport/shell.ts';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

/** The window's structured log: a short dotted event name and a small object of fields. */
export type StorageLogger = (level: LogLevel, event: string, fields?: Readonly<Record<string, unknown>>) => void;

export const silentLogger: StorageLogger = () => undefined;

/** The window's front-end log. */
export const windowLogger: StorageLogger = (level, event, fields) => logEvent(level, event, fields);

/** Sealing and opening of clip text under a group key. */
export interface EnvelopeCodec {
  /** Seals lazily: the cipher runs when the envelope's fields are first read. */
  sealText(key: GroupKey, text: string): Envelope;
  /** Fails when the envelope's key id is not the key's or the text does not authenticate. */
  openText(key: GroupKey, envelope: Envelope): string;
}

/** The envelopes of the key module (AES-256-GCM under the group key). */
export const envelopeCodec: EnvelopeCodec = { sealText, openText };

/**
 * Opens an envelope with whichever known group key sealed it; fails with "clip encrypted under
 * unavailable group key " and the key id when none is known.
 */
export type ClipDecryptor = (envelope: Envelope) => string | Promise<string>;
