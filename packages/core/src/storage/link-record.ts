// A stored link preview as readers see it. The JSON kept for a preview can carry null for a field it
// lacks (a peer's writer, an older one, the back end's own reply): a null field is left out, so that
// "absent" has one form everywhere, and a picture reference that is not one is dropped.
import type { LinkPreviewRecord } from './types.ts';

const TEXT_FIELDS = ['url', 'title', 'description', 'siteName', 'imageUrl'] as const;
const PICTURE_FIELDS = ['image', 'favicon'] as const;

function isBlobRef(value: unknown): boolean {
  if (typeof value !== 'object' || value === null) return false;
  const ref = value as Record<string, unknown>;
  return typeof ref.id === 'string' && typeof ref.keyId === 'string' && typeof ref.iv === 'string' && typeof ref.bytes === 'number';
}

/** The record without its null fields; undefined for a value that is not an object. */
export function linkPreviewRecordOf(value: unknown): LinkPreviewRecord | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const record: Record<string, unknown> = {};
  for (const [key, field] of Object.entries(value as Record<string, unknown>)) {
    if (field === null || field === undefined) continue;
    if ((TEXT_FIELDS as readonly string[]).includes(key) && typeof field !== 'string') continue;
    if ((PICTURE_FIELDS as readonly string[]).includes(key) && !isBlobRef(field)) continue;
    record[key] = field;
  }
  return record as LinkPreviewRecord;
}
