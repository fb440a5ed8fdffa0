// The messages of pairing (invite, response, group-key envelope), their link text, the texts their
// signatures cover and the checks a received one must pass. Version 3 is made; version 2 is read.

import { base64url, base64urlnopad } from '@scure/base';
import { utf8Decode, utf8Encode } from '../keys/bytes.ts';
import { deviceIdMatches, signText, verifySignature } from '../keys/identity.ts';
import { PAIRING_SIGNATURE_V2, PAIRING_SIGNATURE_V3 } from '../keys/labels.ts';
import type { DevicePlatform } from '../records/kinds.ts';
import type { Envelope } from '../records/types.ts';
import { PairingIntegrityError } from './pairing-errors.ts';

export const PAIRING_VERSION = 3;
export const PAIRING_LINK_PREFIX = 'vondo-pair:';
export const NOT_A_PAIRING_LINK = 'That isn’t a Vondo pairing link. Copy it again from the other device.';
export const NEWER_PAIRING_VERSION = 'This pairing code came from a newer version of Vondo. Update this device and try again.';

/** One device as pairing messages name it. */
export interface PairingDevice {
  /** The first 12 characters of `identityPublicKey`. */
  readonly id: string;
  readonly name: string;
  readonly platform: DevicePlatform;
  /** Ed25519, standard base64 of 32 bytes. */
  readonly identityPublicKey: string;
}

/** The sender's sync group: its current group key's id and its other paired devices, sorted. */
export interface PairingGroup {
  readonly id: string;
  readonly peerIds: readonly string[];
}

interface SignedHello {
  readonly v: number;
  readonly sessionId: string;
  /** ISO-8601 UTC with milliseconds. */
  readonly createdAt: string;
  readonly device: PairingDevice;
  readonly group?: PairingGroup;
  /** The sender's CPace share. */
  readonly share: string;
  readonly signature: string;
}

export interface PairingInvite extends SignedHello {
  readonly kind: 'invite';
}

export interface PairingResponse extends SignedHello {
  readonly kind: 'response';
  /** The joiner's confirmation tag. */
  readonly confirm: string;
}

export interface GroupKeyEnvelope {
  readonly v: number;
  readonly kind: 'group-key';
  readonly sessionId: string;
  readonly createdAt: string;
  readonly from: PairingDevice;
  readonly to: PairingDevice;
  /** The sender's confirmation tag. */
  readonly confirm: string;
  /** The `GroupKey`'s JSON sealed under the wrap key. */
  readonly blob: Envelope;
  /** Absent on version-2 envelopes, which rest on the confirmation tag alone. */
  readonly signature?: string;
}

export type PairingMessage = PairingInvite | PairingResponse | GroupKeyEnvelope;

/** "vondo-pair:" and the URL-safe base64 of the message's JSON, without padding. */
export function encodePairingLink(message: PairingMessage): string {
  return PAIRING_LINK_PREFIX + base64urlnopad.encode(utf8Encode(JSON.stringify(message)));
}

/**
 * The message of a link text. Fails on another prefix, on bad base64 or JSON (with that error's text)
 * and on a version other than 2 or 3; the fields are checked where the message is used.
 */
export function decodePairingLink(text: string): PairingMessage {
  if (!text.startsWith(PAIRING_LINK_PREFIX)) throw new Error(NOT_A_PAIRING_LINK);
  const rest = text.slice(PAIRING_LINK_PREFIX.length);
  const parsed: unknown = JSON.parse(utf8Decode(base64url.decode(rest.padEnd(Math.ceil(rest.length / 4) * 4, '='))));
  const version = typeof parsed === 'object' && parsed !== null ? (parsed as { v?: unknown }).v : undefined;
  if (version !== 2 && version !== 3) throw new Error(NEWER_PAIRING_VERSION);
  return parsed as PairingMessage;
}

const isText = (value: unknown): value is string => typeof value === 'string';

function isDevice(value: unknown): value is PairingDevice {
  if (typeof value !== 'object' || value === null) return false;
  const { id, name, platform, identityPublicKey } = value as Record<string, unknown>;
  return isText(id) && isText(name) && isText(platform) && isText(identityPublicKey);
}

function isGroup(value: unknown): value is PairingGroup {
  if (typeof value !== 'object' || value === null) return false;
  const { id, peerIds } = value as Record<string, unknown>;
  return isText(id) && Array.isArray(peerIds) && peerIds.every(isText);
}

function isSignedHello(value: unknown, kind: 'invite' | 'response'): value is SignedHello {
  if (typeof value !== 'object' || value === null) return false;
  const message = value as Record<string, unknown>;
  return (
    message.kind === kind &&
    (message.v === 2 || message.v === 3) &&
    isText(message.sessionId) &&
    isText(message.share) &&
    isText(message.signature) &&
    isDevice(message.device) &&
    (message.group === undefined || isGroup(message.group)) &&
    (kind === 'invite' || isText(message.confirm))
  );
}

/** The text an invite's or response's signature covers; the group as its JSON, keys in received order. */
export function helloSignText(message: PairingInvite | PairingResponse): string {
  const { kind, sessionId, createdAt, share, device } = message;
  const fields =
    message.v >= 3
      ? [PAIRING_SIGNATURE_V3, kind, sessionId, createdAt, share, device.id, device.identityPublicKey]
      : [PAIRING_SIGNATURE_V2, kind, sessionId, share, device.id, device.identityPublicKey];
  const group = message.group === undefined ? '' : `:group:${JSON.stringify(message.group)}`;
  return fields.join(':') + group;
}

export function envelopeSignText(envelope: Omit<GroupKeyEnvelope, 'signature'>): string {
  const { sessionId, createdAt, from, to, confirm } = envelope;
  return [PAIRING_SIGNATURE_V3, 'group-key', sessionId, createdAt, from.id, from.identityPublicKey, to.id, to.identityPublicKey, confirm].join(':');
}

export function signHello<T extends PairingInvite | PairingResponse>(unsigned: Omit<T, 'signature'>, privateKey: string): T {
  return { ...unsigned, signature: signText(privateKey, helloSignText({ ...unsigned, signature: '' } as T)) } as T;
}

export function signEnvelope(unsigned: Omit<GroupKeyEnvelope, 'signature'>, privateKey: string): GroupKeyEnvelope {
  return { ...unsigned, signature: signText(privateKey, envelopeSignText(unsigned)) };
}

/** An invite or response whose fields, device id and signature hold; else a `PairingIntegrityError`. */
export function verifyHello<K extends 'invite' | 'response'>(
  message: unknown,
  kind: K,
): K extends 'invite' ? PairingInvite : PairingResponse {
  if (!isSignedHello(message, kind)) throw new PairingIntegrityError(`pairing ${kind} is malformed`);
  const checked = message as PairingInvite | PairingResponse;
  if (!deviceIdMatches(checked.device.id, checked.device.identityPublicKey)) {
    throw new PairingIntegrityError(`pairing ${kind} device id does not match its key`);
  }
  if (!verifySignature(checked.device.identityPublicKey, helloSignText(checked), checked.signature)) {
    throw new PairingIntegrityError(`pairing ${kind} signature is invalid`);
  }
  return checked as K extends 'invite' ? PairingInvite : PairingResponse;
}

/** The envelope's fields are present and of their types; its signature is checked by the caller. */
export function checkEnvelopeShape(value: unknown): GroupKeyEnvelope {
  const envelope = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const blob = (typeof envelope.blob === 'object' && envelope.blob !== null ? envelope.blob : {}) as Record<string, unknown>;
  const wellFormed =
    envelope.kind === 'group-key' &&
    typeof envelope.v === 'number' &&
    isText(envelope.sessionId) &&
    isDevice(envelope.from) &&
    isDevice(envelope.to) &&
    isText(envelope.confirm) &&
    isText(blob.keyId) &&
    isText(blob.iv) &&
    isText(blob.ciphertext) &&
    (envelope.signature === undefined || isText(envelope.signature));
  if (!wellFormed) throw new PairingIntegrityError('pairing envelope is malformed');
  return value as GroupKeyEnvelope;
}
