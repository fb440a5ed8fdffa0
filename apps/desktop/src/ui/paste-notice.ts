// A paste that could only be copied explains itself in two lines.

const COPIED_ONLY = /^Copied to the clipboard, but (.+)\. Press (.+) in the target app\.?$/su;

/**
 * "Copied to the clipboard, but {reason}. Press {key} in the target app." as a notice titled
 * "Copied. Press {key} to paste" with the reason as a sentence; any other message gives null.
 */
export function pasteNotice(message: string): { readonly title: string; readonly detail: string } | null {
  const match = COPIED_ONLY.exec(message.trim());
  if (match === null) return null;
  const [, reason = '', key = ''] = match;
  const detail = reason.startsWith('macOS') ? reason : reason.charAt(0).toUpperCase() + reason.slice(1);
  return { title: `Copied. Press ${key} to paste`, detail: `${detail}.` };
}
