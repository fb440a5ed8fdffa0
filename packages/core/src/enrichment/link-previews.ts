// Link previews on the front end's side: which addresses may be handed to the back end's fetcher,
// which domains the user blocked, whether a clip may leave this device at all, the decoding of the
// fetcher's three-part reply, and keeping a preview's pictures as sealed blobs (also moving the
// inline pictures of older records into blobs).
//
// The back end applies its own, stricter address rules on every hop; the check here only keeps
// obviously local addresses from being sent at all.

import { utf8Decode } from '../keys/bytes.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import { parseImageDataUrl } from '../pictures/formats.ts';
import type { BlobRef, ClipRecord } from '../records/types.ts';
import type { ClipEnrichment, LinkPreviewRecord, Storage } from '../storage/types.ts';
import type { PictureBytes } from '../pictures/contract.ts';

export type { PictureBytes };

/** A fetched preview: the page's fields and the attached pictures. */
export interface LinkPreview {
  readonly url: string;
  readonly title: string | null;
  readonly description: string | null;
  readonly siteName: string | null;
  readonly imageUrl: string | null;
  readonly image?: PictureBytes;
  readonly favicon?: PictureBytes;
}

// ---------------------------------------------------------------------------------------------
// Addresses

function isLocalName(host: string): boolean {
  return host === 'localhost' || host.endsWith('.localhost') || host.endsWith('.local');
}

/** A dotted quad that must not be fetched (this network, private, loopback, link-local, multicast, …). */
function isRefusedDottedQuad(parts: readonly number[]): boolean {
  const [a, b] = parts as [number, number, number, number];
  if (parts.some((part) => part > 255)) return true;
  if (a === 0 || a === 10 || a === 127 || a >= 224) return true;
  if (a === 100 && b >= 64 && b <= 127) return true;
  if (a === 169 && b === 254) return true;
  if (a === 172 && b >= 16 && b <= 31) return true;
  return a === 192 && b === 168;
}

function dottedQuad(text: string): number[] | undefined {
  if (!/^\d+\.\d+\.\d+\.\d+$/u.test(text)) return undefined;
  return text.split('.').map(Number);
}

/** The IPv4 address an IPv4-mapped IPv6 literal carries, dotted ("::ffff:1.2.3.4") or in hex ("::ffff:102:304"). */
function mappedIpv4(host: string): number[] | undefined {
  if (!host.startsWith('::ffff:')) return undefined;
  const rest = host.slice('::ffff:'.length);
  const dotted = dottedQuad(rest);
  if (dotted !== undefined) return dotted;
  const hex = /^([0-9a-f]{1,4}):([0-9a-f]{1,4})$/u.exec(rest);
  if (hex === null) return undefined;
  const high = Number.parseInt(hex[1] as string, 16);
  const low = Number.parseInt(hex[2] as string, 16);
  return [high >> 8, high & 0xff, low >> 8, low & 0xff];
}

function isRefusedIpv6(host: string): boolean {
  if (host === '::' || host === '::1') return true;
  if (['fc', 'fd', 'fe8', 'fe9', 'fea', 'feb'].some((prefix) => host.startsWith(prefix))) return true;
  const mapped = mappedIpv4(host);
  return mapped !== undefined && isRefusedDottedQuad(mapped);
}

/**
 * Whether an address may be sent to the fetcher: http or https without user name or password, and a
 * host that is not a local name or a private, loopback, link-local or multicast literal.
 */
export function isPreviewableUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.username !== '' || url.password !== '') return false;
  let host = url.hostname.toLowerCase();
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1);
  if (host.endsWith('.')) host = host.slice(0, -1);
  if (host === '' || isLocalName(host)) return false;
  if (host.includes(':')) return !isRefusedIpv6(host);
  const quad = dottedQuad(host);
  return quad === undefined || !isRefusedDottedQuad(quad);
}

// ---------------------------------------------------------------------------------------------
// Blocked domains

const DOMAIN = /^[a-z0-9-]+(?:\.[a-z0-9-]+)+$/u;

/**
 * A domain as the block list keeps it: lower case, without scheme, "www.", path or port; at least two
 * labels of letters, digits and "-". Undefined when the text is not one.
 */
export function normalizePreviewDomain(text: string): string | undefined {
  let value = text.trim().toLowerCase();
  if (value === '') return undefined;
  if (value.includes('://')) {
    try {
      value = new URL(value).host;
    } catch {
      return undefined;
    }
  }
  value = value.replace(/^\.+/u, '');
  if (value.startsWith('www.')) value = value.slice(4);
  const slash = value.indexOf('/');
  if (slash >= 0) value = value.slice(0, slash);
  value = value.replace(/:\d+$/u, '');
  return DOMAIN.test(value) ? value : undefined;
}

/** The domain of a page address, as a block-list entry would name it. */
export function previewDomainOf(url: string): string | undefined {
  return normalizePreviewDomain(url);
}

/** Whether the address's domain is on the block list or under a domain on it; no domain counts as blocked. */
export function isPreviewBlocked(url: string, blocked: readonly string[]): boolean {
  const host = normalizePreviewDomain(url);
  if (host === undefined) return true;
  return blocked.some((entry) => {
    const domain = normalizePreviewDomain(entry);
    return domain !== undefined && (host === domain || host.endsWith(`.${domain}`));
  });
}

/** The list with the domain added and sorted; fails for text that is not a domain. */
export function addBlockedPreviewDomain(list: readonly string[], text: string): readonly string[] {
  const domain = normalizePreviewDomain(text);
  if (domain === undefined) throw new Error(`"${text.trim()}" isn't a domain Vondo can block.`);
  if (list.includes(domain)) return list;
  return [...list, domain].sort();
}

/** The list without every entry that names the same domain. */
export function removeBlockedPreviewDomain(list: readonly string[], text: string): readonly string[] {
  const domain = normalizePreviewDomain(text);
  if (domain === undefined) return list;
  return list.filter((entry) => normalizePreviewDomain(entry) !== domain);
}

// ---------------------------------------------------------------------------------------------
// Leaving the device

export type Destination = 'training' | 'telemetry' | 'external-provider' | 'spotlight' | 'widget';

/** Concealed and ephemeral clips never leave; local-only ones only for this device's own surfaces. */
export function mayLeaveDevice(
  clip: { readonly sensitive?: boolean; readonly ephemeral?: boolean; readonly localOnly?: boolean },
  destination: Destination,
): boolean {
  if (clip.sensitive === true || clip.ephemeral === true) return false;
  if (clip.localOnly === true) return destination === 'spotlight' || destination === 'widget';
  return true;
}

/** The address a link clip's preview is fetched for: `meta.url`, else the trimmed text; http(s) only. */
export function previewAddressOf(clip: Pick<ClipRecord, 'meta'>, text: string): string | undefined {
  const url = typeof clip.meta.url === 'string' && clip.meta.url.trim() !== '' ? clip.meta.url.trim() : text.trim();
  return /^https?:\/\//iu.test(url) ? url : undefined;
}

// ---------------------------------------------------------------------------------------------
// The fetcher's reply

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function asBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  throw new Error('the link preview reply is not binary');
}

/**
 * The `fetch_link_preview` reply: up to three parts, each a 32-bit big-endian length and its bytes
 * (the JSON of the preview, the hero picture, the icon). Throws on a reply that is cut short or
 * whose first part is not a preview.
 */
export function decodeLinkPreviewReply(reply: unknown): LinkPreview {
  const bytes = asBytes(reply);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const parts: Uint8Array[] = [];
  let at = 0;
  while (parts.length < 3 && bytes.length - at >= 4) {
    const length = view.getUint32(at, false);
    at += 4;
    if (length > bytes.length - at) throw new Error('the link preview reply is cut short');
    parts.push(bytes.subarray(at, at + length));
    at += length;
  }
  const json: unknown = JSON.parse(utf8Decode(parts[0] ?? new Uint8Array()));
  if (typeof json !== 'object' || json === null || typeof (json as { url?: unknown }).url !== 'string') {
    throw new Error('the link preview reply has no page address');
  }
  const fields = json as Record<string, unknown>;
  const imageMime = textOrNull(fields.imageMime);
  const faviconMime = textOrNull(fields.faviconMime);
  const image = parts[1];
  const favicon = parts[2];
  return {
    url: fields.url as string,
    title: textOrNull(fields.title),
    description: textOrNull(fields.description),
    siteName: textOrNull(fields.siteName),
    imageUrl: textOrNull(fields.imageUrl),
    ...(image !== undefined && image.length > 0 && imageMime !== null ? { image: { bytes: image.slice(), mime: imageMime } } : {}),
    ...(favicon !== undefined && favicon.length > 0 && faviconMime !== null ? { favicon: { bytes: favicon.slice(), mime: faviconMime } } : {}),
  };
}

/**
 * A preview of the page from the back end's fetcher, or null: outside the desktop shell, for an
 * address `isPreviewableUrl` refuses, and on any failure of the fetch or of its reply.
 */
export async function fetchLinkPreview(url: string, invoke: InvokeCommand | undefined): Promise<LinkPreview | null> {
  if (invoke === undefined || !isPreviewableUrl(url)) return null;
  try {
    return decodeLinkPreviewReply(await invoke('fetch_link_preview', { url }));
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Stored previews and their pictures

/** Seals a picture as a blob (deterministic IV) and answers its reference. */
export type StoreLinkImage = (picture: PictureBytes) => Promise<BlobRef>;

async function storedOrNothing(store: StoreLinkImage, picture: PictureBytes | undefined): Promise<BlobRef | undefined> {
  if (picture === undefined) return undefined;
  try {
    return await store(picture);
  } catch {
    return undefined;
  }
}

/** The preview as an enrichment keeps it: its pictures stored as blobs (a picture that fails to store is left out). */
export async function storeLinkPreviewImages(preview: LinkPreview, store: StoreLinkImage): Promise<LinkPreviewRecord> {
  const image = await storedOrNothing(store, preview.image);
  const favicon = await storedOrNothing(store, preview.favicon);
  const record: Record<string, unknown> = { url: preview.url };
  for (const key of ['title', 'description', 'siteName', 'imageUrl'] as const) {
    const value = preview[key];
    if (value !== null) record[key] = value;
  }
  if (image !== undefined) record.image = image;
  if (favicon !== undefined) record.favicon = favicon;
  return record as LinkPreviewRecord;
}

/** The blob ids a stored preview references (blob pruning keeps them). */
export function linkPreviewBlobIds(link: LinkPreviewRecord | null | undefined): string[] {
  const ids: string[] = [];
  for (const ref of [link?.image, link?.favicon]) {
    if (typeof ref?.id === 'string') ids.push(ref.id);
  }
  return ids;
}

/**
 * Moves the pictures that older enrichment records hold inline (`imageDataUrl`, `faviconDataUrl`)
 * into blobs: each record is saved with `image` and `favicon` set (existing references kept) and the
 * two data URLs removed. A data URL that does not parse or store is dropped. Answers the number of
 * records saved.
 */
export async function migrateInlineLinkImages(
  storage: Pick<Storage, 'saveClipAiEnrichment'> & Partial<Pick<Storage, 'listClipAiEnrichments'>>,
  store: StoreLinkImage,
): Promise<number> {
  const enrichments: ClipEnrichment[] = (await storage.listClipAiEnrichments?.({ inlinePictures: true })) ?? [];
  let saved = 0;
  for (const enrichment of enrichments) {
    const link = enrichment.link;
    if (link === undefined || (link.imageDataUrl === undefined && link.faviconDataUrl === undefined)) continue;
    const { imageDataUrl, faviconDataUrl, ...rest } = link;
    const moved: Record<string, unknown> = { ...rest };
    const pictureOf = (value: unknown) => (typeof value === 'string' ? parseImageDataUrl(value) : undefined);
    if (moved.image === undefined) {
      const image = await storedOrNothing(store, pictureOf(imageDataUrl));
      if (image !== undefined) moved.image = image;
    }
    if (moved.favicon === undefined) {
      const favicon = await storedOrNothing(store, pictureOf(faviconDataUrl));
      if (favicon !== undefined) moved.favicon = favicon;
    }
    await storage.saveClipAiEnrichment({ ...enrichment, link: moved as LinkPreviewRecord });
    saved += 1;
  }
  return saved;
}
