/** The eleven record kinds of a clip, in the order content hashes are tried. */
export const CLIP_TYPES = [
  'text',
  'link',
  'code',
  'color',
  'email',
  'phone',
  'address',
  'image',
  'file',
  'password',
  'tracking',
] as const;

export type ClipType = (typeof CLIP_TYPES)[number];

export function isClipType(value: unknown): value is ClipType {
  return typeof value === 'string' && (CLIP_TYPES as readonly string[]).includes(value);
}
