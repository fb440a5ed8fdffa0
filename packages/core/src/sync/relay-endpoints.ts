// Where the relay service is reached: the WebSocket address of the relay link and the HTTP base address
// of its pairing endpoint, both from one configured relay address. A developer or tester overrides
// either per window through local storage; any reasonable text (a bare host, a host and port, an
// http(s) or ws(s) URL, with or without a path) becomes a usable address, plain only for hosts on the
// local network. Read once when the window's core script loads. The main page starts from the address
// its back end names (`relay_address`: the built-in one, or a test run's loopback double) instead of the
// built-in default.

import { invoke, isDesktopShell } from '../transport/shell.ts';

export const DEFAULT_RELAY_URL = 'wss://relay.vondo.app/sync';
export const RELAY_URL_KEY = 'vondo.relayUrl';
export const PAIRING_URL_KEY = 'vondo.pairingUrl';

const LOCAL_HOST =
  /^(?:localhost|127\.0\.0\.1|10\.0\.2\.2|10\.\d+\.\d+\.\d+|192\.168\.\d+\.\d+|172\.(?:1[6-9]|2\d|3[01])\.\d+\.\d+)(?::\d+)?(?:\/|$)/iu;

/** Whether the text after the scheme begins with a loopback or private-network host. */
export function isLocalNetworkHost(rest: string): boolean {
  return LOCAL_HOST.test(rest);
}

const trimSlashes = (text: string): string => text.trim().replace(/\/+$/u, '');

/** Splits off a leading scheme of the two given (compared without case). */
function splitScheme(text: string, plain: string, secure: string): { scheme: string | null; rest: string } {
  for (const scheme of [secure, plain]) {
    if (text.slice(0, scheme.length).toLowerCase() === scheme) return { scheme, rest: text.slice(scheme.length) };
  }
  return { scheme: null, rest: text };
}

function withScheme(text: string, plain: string, secure: string): string {
  const { scheme, rest } = splitScheme(text, plain, secure);
  if (scheme === secure) return secure + rest;
  return (isLocalNetworkHost(rest) ? plain : secure) + rest;
}

function replaceScheme(text: string, from: string, to: string): string {
  return text.slice(0, from.length).toLowerCase() === from ? to + text.slice(from.length) : text;
}

/** A relay address as the relay link dials it: ws(s), ending in "/sync". */
export function normalizeRelayUrl(text: string): string {
  let url = trimSlashes(text);
  url = replaceScheme(replaceScheme(url, 'https://', 'wss://'), 'http://', 'ws://');
  url = withScheme(url, 'ws://', 'wss://');
  return url.endsWith('/sync') ? url : `${url}/sync`;
}

/** The pairing endpoint's base: http(s), without "/sync" and without a path of its own. */
export function pairingBaseUrl(text: string): string {
  let url = trimSlashes(text);
  if (url.endsWith('/sync')) url = url.slice(0, -'/sync'.length);
  url = replaceScheme(replaceScheme(url, 'wss://', 'https://'), 'ws://', 'http://');
  return withScheme(url, 'http://', 'https://');
}

export interface RelayEndpoints {
  readonly relayUrl: string;
  readonly usingDefaultRelay: boolean;
  readonly pairingBaseUrl: string;
}

interface ReadableArea {
  readonly getItem: (key: string) => string | null;
}

function override(area: ReadableArea | null, key: string): string | null {
  try {
    const value = area?.getItem(key) ?? null;
    return value === null || value.trim() === '' ? null : value;
  } catch {
    return null;
  }
}

/** The addresses from the two overrides of the area (absent when there is no usable area) over the default. */
export function readRelayEndpoints(area: ReadableArea | null, defaultUrl: string = DEFAULT_RELAY_URL): RelayEndpoints {
  const relayUrl = normalizeRelayUrl(override(area, RELAY_URL_KEY) ?? defaultUrl);
  return {
    relayUrl,
    usingDefaultRelay: relayUrl === normalizeRelayUrl(defaultUrl),
    pairingBaseUrl: pairingBaseUrl(override(area, PAIRING_URL_KEY) ?? relayUrl),
  };
}

function windowStorage(): ReadableArea | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** This window's addresses over the built-in default. */
export const relayEndpoints: RelayEndpoints = readRelayEndpoints(windowStorage());

let fromBackEnd: Promise<RelayEndpoints> | undefined;

/**
 * This window's addresses over the default its back end names, asked once per window; the built-in
 * default outside the shell or when the back end does not answer with an address.
 */
export function backEndRelayEndpoints(ask: () => Promise<unknown> = () => invoke('relay_address')): Promise<RelayEndpoints> {
  fromBackEnd ??= (isDesktopShell() ? ask() : Promise.resolve(undefined)).then(
    (answer) => (typeof answer === 'string' && answer.trim() !== '' ? readRelayEndpoints(windowStorage(), answer) : relayEndpoints),
    () => relayEndpoints,
  );
  return fromBackEnd;
}
