// What the back end's `inspect_file` says of a path on this computer, read from its reply. The reply
// writes `bytes` and `extension` as null when there is none: here they are left out instead, so that a
// missing value is one thing (absent) to every reader.

export interface FileInspection {
  readonly exists: boolean;
  readonly isFile: boolean;
  /** The file's size in bytes, when it exists. */
  readonly size?: number;
  /** The last name's extension without its dot, when it has one. */
  readonly extension?: string;
}

export const ABSENT_FILE: FileInspection = { exists: false, isFile: false };

/** The inspection of a reply; anything that is not an object counts as an absent file. */
export function fileInspectionOf(reply: unknown): FileInspection {
  if (typeof reply !== 'object' || reply === null) return ABSENT_FILE;
  const fields = reply as Record<string, unknown>;
  const size = fields.bytes;
  const extension = fields.extension;
  return {
    exists: fields.exists === true,
    isFile: fields.isFile === true,
    ...(typeof size === 'number' && Number.isFinite(size) && size >= 0 ? { size } : {}),
    ...(typeof extension === 'string' && extension !== '' ? { extension } : {}),
  };
}
