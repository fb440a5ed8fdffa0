// Colour parsing and formatting: CSS forms in, CSS and UI-toolkit code forms out, plus a WCAG
// contrast report. Every function is pure; a parser answers undefined when the text does not fit,
// so callers can simply hide a conversion.

import { CSS_NAMED_COLORS } from './named-colors.ts';

/** A colour: integer channels 0..255 and an alpha 0..1. */
export type Color = { readonly r: number; readonly g: number; readonly b: number; readonly a: number };

export type Rgb = { readonly r: number; readonly g: number; readonly b: number };

export type Hsl = { readonly h: number; readonly s: number; readonly l: number };

export type ParseColorOptions = {
  /** Refuse out-of-range channels, alphas, saturations and lightnesses instead of clamping them. */
  readonly strict?: boolean;
  /** Accept CSS colour names. */
  readonly named?: boolean;
};

/** A number rounded to `decimals` places and written without trailing zeros (0.500 → "0.5"). */
export function numberText(value: number, decimals: number): string {
  const factor = 10 ** decimals;
  const rounded = Math.round(value * factor) / factor;
  // Normalise -0 so that a tiny negative value is not written "-0".
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

const clamp = (value: number, low: number, high: number): number => Math.min(high, Math.max(low, value));

const NUM = String.raw`[+-]?(?:\d+(?:\.\d+)?|\.\d+)`;
const HEX_FORM = /^#(?:[\da-f]{3,4}|[\da-f]{6}|[\da-f]{8})$/i;
const RGB_COMMAS = new RegExp(
  String.raw`^rgba?\(\s*(${NUM})(%?)\s*,\s*(${NUM})(%?)\s*,\s*(${NUM})(%?)\s*(?:,\s*(${NUM})(%?)\s*)?\)$`,
  'i',
);
const RGB_SPACES = new RegExp(
  String.raw`^rgba?\(\s*(${NUM})(%?)\s+(${NUM})(%?)\s+(${NUM})(%?)\s*(?:\/\s*(${NUM})(%?)\s*)?\)$`,
  'i',
);
const HSL_COMMAS = new RegExp(
  String.raw`^hsla?\(\s*(${NUM})(?:deg)?\s*,\s*(${NUM})%\s*,\s*(${NUM})%\s*(?:,\s*(${NUM})(%?)\s*)?\)$`,
  'i',
);
const HSL_SPACES = new RegExp(
  String.raw`^hsla?\(\s*(${NUM})(?:deg)?\s+(${NUM})%\s+(${NUM})%\s*(?:\/\s*(${NUM})(%?)\s*)?\)$`,
  'i',
);

function parseHex(text: string): Color {
  let digits = text.slice(1);
  if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('');
  const channel = (i: number): number => parseInt(digits.slice(i, i + 2), 16);
  return { r: channel(0), g: channel(2), b: channel(4), a: digits.length === 8 ? channel(6) / 255 : 1 };
}

/** Alpha from its text: a percentage when marked, 1 when absent; undefined when strict and out of range. */
function alphaOf(value: string | undefined, percent: string | undefined, strict: boolean): number | undefined {
  if (value === undefined) return 1;
  const alpha = percent ? Number(value) / 100 : Number(value);
  if (strict && (alpha < 0 || alpha > 1)) return undefined;
  return clamp(alpha, 0, 1);
}

function parseRgb(m: RegExpExecArray, strict: boolean): Color | undefined {
  const channels: number[] = [];
  for (const i of [1, 3, 5]) {
    const raw = Number(m[i]);
    const value = m[i + 1] ? (raw / 100) * 255 : raw;
    if (strict && (value < 0 || value > 255)) return undefined;
    channels.push(Math.round(clamp(value, 0, 255)));
  }
  const a = alphaOf(m[7], m[8], strict);
  if (a === undefined) return undefined;
  const [r = 0, g = 0, b = 0] = channels;
  return { r, g, b, a };
}

function parseHsl(m: RegExpExecArray, strict: boolean): Color | undefined {
  const hue = Number(m[1]);
  const saturation = Number(m[2]);
  const lightness = Number(m[3]);
  if (strict && (saturation < 0 || saturation > 100 || lightness < 0 || lightness > 100)) return undefined;
  const a = alphaOf(m[4], m[5], strict);
  if (a === undefined) return undefined;
  return { ...hslToRgb(hue, clamp(saturation, 0, 100) / 100, clamp(lightness, 0, 100) / 100), a };
}

/**
 * Parses a colour from hexadecimal (3, 4, 6 or 8 digits), `rgb()`/`rgba()`, `hsl()`/`hsla()` (with
 * commas or spaces) and, with `named`, a CSS colour name. The first form that matches decides.
 */
export function parseColor(text: string, options: ParseColorOptions = {}): Color | undefined {
  const input = text.trim();
  const strict = options.strict === true;
  if (HEX_FORM.test(input)) return parseHex(input);
  const rgb = RGB_COMMAS.exec(input) ?? RGB_SPACES.exec(input);
  if (rgb) return parseRgb(rgb, strict);
  const hsl = HSL_COMMAS.exec(input) ?? HSL_SPACES.exec(input);
  if (hsl) return parseHsl(hsl, strict);
  if (options.named) {
    const hex = CSS_NAMED_COLORS.get(input.toLowerCase());
    if (hex) return parseHex(hex);
  }
  return undefined;
}

/** HSL (hue in degrees, saturation and lightness 0..1) to integer RGB channels. */
export function hslToRgb(h: number, s: number, l: number): Rgb {
  const hue = (((h % 360) + 360) % 360) / 360;
  if (s === 0) {
    const v = Math.round(l * 255);
    return { r: v, g: v, b: v };
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (shift: number): number => {
    let t = hue + shift;
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    let v: number;
    if (t < 1 / 6) v = p + (q - p) * 6 * t;
    else if (t < 1 / 2) v = q;
    else if (t < 2 / 3) v = p + (q - p) * (2 / 3 - t) * 6;
    else v = p;
    return Math.round(v * 255);
  };
  return { r: channel(1 / 3), g: channel(0), b: channel(-1 / 3) };
}

/** RGB channels to HSL: hue in degrees 0..360, saturation and lightness 0..1. */
export function rgbToHsl(color: Rgb): Hsl {
  const r = color.r / 255;
  const g = color.g / 255;
  const b = color.b / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h = (((h * 60) % 360) + 360) % 360;
  return { h, s, l };
}

const hexByte = (value: number): string =>
  Math.round(clamp(value, 0, 255)).toString(16).toUpperCase().padStart(2, '0');

/** "#RRGGBB", or "#RRGGBBAA" when alpha is asked for and below 1. */
export function formatHex(color: Color, withAlpha = false): string {
  const rgb = `#${hexByte(color.r)}${hexByte(color.g)}${hexByte(color.b)}`;
  return withAlpha && color.a < 1 ? rgb + hexByte(color.a * 255) : rgb;
}

const channelText = (value: number): string => String(Math.round(clamp(value, 0, 255)));

export function formatRgb(color: Color, withAlpha = false): string {
  const body = `${channelText(color.r)}, ${channelText(color.g)}, ${channelText(color.b)}`;
  return withAlpha && color.a < 1 ? `rgba(${body}, ${numberText(color.a, 3)})` : `rgb(${body})`;
}

export function formatHsl(color: Color, withAlpha = false): string {
  const { h, s, l } = rgbToHsl(color);
  const body = `${Math.round(h)}, ${Math.round(s * 100)}%, ${Math.round(l * 100)}%`;
  return withAlpha && color.a < 1 ? `hsla(${body}, ${numberText(color.a, 3)})` : `hsl(${body})`;
}

/** An sRGB channel (0..255) made linear. */
function linearChannel(value: number): number {
  const c = value / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** `oklch(L% C H)` through OKLab, with " / alpha" when alpha is below 1. */
export function formatOklch(color: Color): string {
  const r = linearChannel(color.r);
  const g = linearChannel(color.g);
  const b = linearChannel(color.b);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const lightness = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const labA = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const labB = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const chroma = Math.hypot(labA, labB);
  const hue = (((Math.atan2(labB, labA) * 180) / Math.PI) % 360 + 360) % 360;
  const alpha = color.a < 1 ? ` / ${numberText(color.a, 3)}` : '';
  return `oklch(${numberText(lightness * 100, 1)}% ${numberText(chroma, 3)} ${numberText(hue, 1)}${alpha})`;
}

export function formatSwiftUiColor(color: Color): string {
  const part = (v: number): string => numberText(v / 255, 3);
  const opacity = color.a < 1 ? `, opacity: ${numberText(color.a, 3)}` : '';
  return `Color(red: ${part(color.r)}, green: ${part(color.g)}, blue: ${part(color.b)}${opacity})`;
}

export function formatComposeColor(color: Color): string {
  return `Color(0x${hexByte(color.a * 255)}${hexByte(color.r)}${hexByte(color.g)}${hexByte(color.b)})`;
}

/** WCAG 2 relative luminance. */
export function relativeLuminance(color: Rgb): number {
  return 0.2126 * linearChannel(color.r) + 0.7152 * linearChannel(color.g) + 0.0722 * linearChannel(color.b);
}

/** WCAG 2 contrast ratio of two colours, 1..21. */
export function contrastRatio(first: Rgb, second: Rgb): number {
  const a = relativeLuminance(first);
  const b = relativeLuminance(second);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

function contrastGrade(ratio: number): string {
  if (ratio >= 7) return 'AAA';
  if (ratio >= 4.5) return 'AA';
  if (ratio >= 3) return 'AA Large';
  return 'fail';
}

const WHITE: Color = { r: 255, g: 255, b: 255, a: 1 };
const BLACK: Color = { r: 0, g: 0, b: 0, a: 1 };

/** Four lines: the colour, its contrast on white and on black with WCAG grades, its luminance. */
export function contrastReport(color: Color): string {
  const line = (name: string, against: Color): string => {
    const ratio = contrastRatio(color, against);
    return `on ${name} ${ratio.toFixed(2)}:1 (${contrastGrade(ratio)})`;
  };
  return [
    `${formatHex(color)} contrast`,
    line('white', WHITE),
    line('black', BLACK),
    `luminance ${relativeLuminance(color).toFixed(4)}`,
  ].join('\n');
}
