import { formatHex, parseColor } from '../text-tools/color.ts';

/**
 * A colour written in any strict CSS form without names (hexadecimal, `rgb()`, `hsl()`), as
 * lower-case "#rrggbb", with "aa" added when it is translucent; undefined when it is no colour.
 */
export function strictColorHex(text: string): string | undefined {
  const color = parseColor(text, { strict: true });
  return color === undefined ? undefined : formatHex(color, true).toLowerCase();
}
