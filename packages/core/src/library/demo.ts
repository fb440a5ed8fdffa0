// The demo library of a plain browser: ten invented clips of the common kinds, and the seeding that
// captures them into an empty library as a copy of each would arrive (the screenshot as a picture with
// its PNG bytes, the document as a file, the rest as text), the newest created at the time of seeding.
//
// Memory storage keeps no enrichments, so nothing here promises text found in pictures.

import type { ClipItem } from '../clips/clip-item.ts';
import type { CaptureInput } from '../ingest/capture-write.ts';
import type { DemoLibrary } from './contracts.ts';

/** A demo clip: a list item with the demo extras cards and the strip may draw. */
export type DemoClip = ClipItem & {
  /** The name of a demo picture (`/clip-assets/` + name + ".png"). */
  readonly imageUrl?: string;
  readonly dimensions?: string;
  readonly fileMeta?: string;
  readonly expiresInSec?: number;
};

const at = (iso: string) => ({ createdAt: iso, copiedAt: iso });

/** The ten demo clips, newest first within one day. */
export const DEMO_CLIPS: readonly DemoClip[] = [
  {
    id: 'c_launch_board',
    kind: 'link',
    source: 'macos',
    title: 'Launch board · Canvas',
    preview: 'https://canvas.example/board/spring-launch',
    body: 'https://canvas.example/board/spring-launch',
    meta: 'Link · canvas.example',
    deviceName: 'Laptop',
    relativeTime: '2m',
    ...at('2026-01-15T11:58:00.000Z'),
    favorite: true,
    pinned: true,
    domain: 'canvas.example',
    faviconLabel: 'C',
    imageUrl: 'link-canvas',
    collectionIds: [],
  },
  {
    id: 'c_cafe_address',
    kind: 'address',
    source: 'ios',
    title: 'Harbour Light Café',
    preview: 'Harbour Light Café, 14 Quay Street, Portside 2041',
    body: 'Harbour Light Café, 14 Quay Street, Portside 2041\nDeliveries: side door, ring twice by 9 am.',
    meta: '92 chars · address detected',
    deviceName: 'Phone',
    relativeTime: '14m',
    ...at('2026-01-15T11:46:00.000Z'),
    favorite: false,
    pinned: false,
    charCount: 92,
    imageUrl: 'map-ferry',
    collectionIds: [],
  },
  {
    id: 'c_checkout_shot',
    kind: 'image',
    source: 'macos',
    title: 'Checkout screenshot.png',
    preview: 'Checkout screenshot.png',
    meta: 'PNG · 2400 × 2400 · 1.2 MB',
    deviceName: 'Laptop',
    relativeTime: '1h',
    ...at('2026-01-15T11:00:00.000Z'),
    favorite: false,
    pinned: false,
    mime: 'image/png',
    imageUrl: 'shot-checkout',
    dimensions: '2400 × 2400',
    fileMeta: 'PNG · 1.2 MB',
    collectionIds: [],
  },
  {
    id: 'c_deploy_ssh',
    kind: 'code',
    source: 'linux',
    title: 'Remote shell',
    preview: 'ssh -t deploy@build1.example.net "uptime"',
    body: 'ssh -t deploy@build1.example.net "uptime"',
    meta: '41 chars · Shell',
    deviceName: 'Linux laptop',
    relativeTime: '3h',
    ...at('2026-01-15T09:00:00.000Z'),
    favorite: false,
    pinned: false,
    charCount: 41,
    language: 'Shell',
    collectionIds: [],
  },
  {
    id: 'c_wifi_secret',
    kind: 'secret',
    source: 'ios',
    title: 'Studio Wi-Fi',
    preview: '\u2022'.repeat(12),
    body: 'Wi-Fi password: tide-lantern-4821',
    meta: 'Concealed · expires in 24 h',
    deviceName: 'Phone',
    relativeTime: '2h',
    ...at('2026-01-15T10:00:00.000Z'),
    favorite: false,
    pinned: false,
    concealed: true,
    expiresInSec: 86_400,
    collectionIds: [],
  },
  {
    id: 'c_reply_template',
    kind: 'template',
    source: 'macos',
    title: 'Friendly follow-up',
    preview: 'Hi {{name}}, thanks for the note. I will get back to you by {{date}}.',
    body: 'Hi {{name}}, thanks for the note. I will get back to you by {{date}}.',
    meta: 'Snippet · 2 fields',
    deviceName: 'Laptop',
    relativeTime: '4h',
    ...at('2026-01-15T08:00:00.000Z'),
    favorite: true,
    pinned: false,
    collectionIds: [],
  },
  {
    id: 'c_brand_blue',
    kind: 'color',
    source: 'macos',
    title: 'Brand blue',
    preview: '#2f6fed',
    body: '#2f6fed',
    meta: 'Hex colour',
    deviceName: 'Laptop',
    relativeTime: '5h',
    ...at('2026-01-15T07:00:00.000Z'),
    favorite: false,
    pinned: false,
    colorHex: '#2f6fed',
    collectionIds: [],
  },
  {
    id: 'c_contact_email',
    kind: 'email',
    source: 'macos',
    title: 'rowan.ellery@example.com',
    preview: 'rowan.ellery@example.com',
    body: 'rowan.ellery@example.com',
    meta: 'Email address',
    deviceName: 'Laptop',
    relativeTime: '6h',
    ...at('2026-01-15T06:00:00.000Z'),
    favorite: false,
    pinned: false,
    collectionIds: [],
  },
  {
    id: 'c_front_desk',
    kind: 'phone',
    source: 'ios',
    title: 'Front desk',
    preview: '+1 555 0142 880',
    body: '+1 555 0142 880',
    meta: 'Phone number',
    deviceName: 'Phone',
    relativeTime: '8h',
    ...at('2026-01-15T04:00:00.000Z'),
    favorite: false,
    pinned: false,
    collectionIds: [],
  },
  {
    id: 'c_review_deck',
    kind: 'file',
    source: 'windows',
    title: 'Quarterly review.pdf',
    preview: 'Quarterly review.pdf',
    body: '/home/demo/Documents/Quarterly review.pdf',
    meta: 'Document',
    deviceName: 'Work PC',
    relativeTime: '1d',
    ...at('2026-01-14T12:00:00.000Z'),
    favorite: false,
    pinned: false,
    mime: 'application/pdf',
    fileMeta: 'PDF · 4.8 MB',
    collectionIds: [],
  },
];

/** Captures one copy as if it had been made at `createdAt`. */
export type DemoCapture = (input: CaptureInput, createdAt: string) => Promise<unknown>;

/** The PNG bytes of a demo picture by name; undefined when they cannot be had. */
export type DemoPictures = (name: string) => Promise<Uint8Array | undefined>;

/** The demo pictures the pages ship beside them (`clip-assets/<name>.png`). */
export const pageDemoPictures: DemoPictures = async (name) => {
  if (typeof fetch !== 'function' || typeof location === 'undefined') return undefined;
  try {
    const response = await fetch(new URL(`clip-assets/${encodeURIComponent(name)}.png`, location.href));
    return response.ok ? new Uint8Array(await response.arrayBuffer()) : undefined;
  } catch {
    return undefined;
  }
};

/** A one-pixel PNG: the screenshot's stand-in where the shipped picture cannot be read. */
const STAND_IN_PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='),
  (char) => char.charCodeAt(0),
);

/** "W × H" from a PNG's header; undefined when the bytes are not a PNG. */
export function pngDimensions(bytes: Uint8Array): string | undefined {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 24 || signature.some((byte, index) => bytes[index] !== byte)) return undefined;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return `${view.getUint32(16)} × ${view.getUint32(20)}`;
}

/** What the copy of a demo clip carries: a picture's bytes, a file's path, or the text. */
async function demoCopy(clip: DemoClip, pictures: DemoPictures): Promise<CaptureInput> {
  const device = clip.deviceName === undefined ? {} : { sourceDevice: clip.deviceName };
  const content = clip.body ?? clip.preview;
  if (clip.kind === 'image') {
    const loaded = clip.imageUrl === undefined ? undefined : await pictures(clip.imageUrl).catch(() => undefined);
    const bytes = loaded !== undefined && pngDimensions(loaded) !== undefined ? loaded : STAND_IN_PNG;
    // Seeded on purpose: the switches that keep pictures and files out of the library do not apply.
    return { content: '', isImage: true, mime: 'image/png', blobContent: bytes, bytes: bytes.length, dimensions: pngDimensions(bytes) ?? null, explicit: true, ...device };
  }
  if (clip.kind === 'file') return { content, isFile: true, mime: clip.mime ?? null, explicit: true, ...device };
  return { content, ...device };
}

/**
 * The demo library: each demo clip captured as its copy would arrive, oldest first, with its times
 * moved forward so that the newest is created now and the gaps between them are kept. The capture
 * decides each clip's kind; the demo extras are not stored.
 */
export function demoLibrary(capture: DemoCapture, now: () => number = Date.now, pictures: DemoPictures = pageDemoPictures): DemoLibrary {
  return {
    async seed() {
      const newest = Math.max(...DEMO_CLIPS.map((clip) => Date.parse(clip.createdAt)));
      const shift = now() - newest;
      const oldestFirst = [...DEMO_CLIPS].sort((a, b) => Date.parse(a.createdAt) - Date.parse(b.createdAt));
      for (const clip of oldestFirst) {
        const createdAt = new Date(Date.parse(clip.createdAt) + shift).toISOString();
        await capture(await demoCopy(clip, pictures), createdAt);
      }
    },
  };
}
