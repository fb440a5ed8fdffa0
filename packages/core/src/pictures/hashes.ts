// Picture hashes computed in the page, over decoded RGBA pixels: the triangle-filter resize and the
// 9 x 8 difference hash that the back end computes for every captured picture, and the near-duplicate
// counts built on that hash. The resize and the hash must give the back end's answer bit for bit
// (testdata/picture-hashes.json holds the shared vectors), so both follow its arithmetic exactly:
// double-precision weights summed in tap order, a vertical pass kept unrounded, then a horizontal
// pass rounded as floor(v + 0.5) and clamped.

import type { ClipRecord } from '../records/types.ts';

/** Decoded pixels: 4 bytes a pixel (R, G, B, A, alpha not premultiplied), rows top to bottom. */
export interface RgbaPicture {
  readonly width: number;
  readonly height: number;
  readonly rgba: Uint8Array | Uint8ClampedArray;
}

/** Two pictures whose hashes differ in at most this many bits are near duplicates. */
export const NEAR_DUPLICATE_BITS = 8;

interface Taps {
  readonly first: number;
  readonly weights: readonly number[];
}

/** Weights of each target sample of a triangle filter along an axis of `source` samples. */
function triangleTaps(source: number, target: number): Taps[] {
  const ratio = source / target;
  const scale = Math.max(ratio, 1);
  const out: Taps[] = [];
  for (let i = 0; i < target; i += 1) {
    const centre = (i + 0.5) * ratio;
    const left = Math.max(0, Math.floor(centre - scale));
    const right = Math.min(source, Math.ceil(centre + scale));
    const weights: number[] = [];
    let sum = 0;
    for (let j = left; j < right; j += 1) {
      const weight = Math.max(0, 1 - Math.abs((j + 0.5 - centre) / scale));
      weights.push(weight);
      sum += weight;
    }
    if (sum > 0) {
      out.push({ first: left, weights: weights.map((weight) => weight / sum) });
    } else {
      // Cannot happen for a non-empty source; the nearest sample keeps the output defined.
      out.push({ first: Math.min(Math.trunc(centre), source - 1), weights: [1] });
    }
  }
  return out;
}

/** The picture resized to width x height with a triangle filter, every channel on its own. */
export function resizeTriangle(picture: RgbaPicture, width: number, height: number): RgbaPicture {
  const rgba = new Uint8Array(width * height * 4);
  const { width: sourceWidth, height: sourceHeight } = picture;
  if (sourceWidth === 0 || sourceHeight === 0 || width === 0 || height === 0) return { width, height, rgba };
  const source = picture.rgba;
  const rowTaps = triangleTaps(sourceHeight, height);
  const columnTaps = triangleTaps(sourceWidth, width);
  const span = sourceWidth * 4;

  // Vertical pass: `height` rows of the source's width, unrounded.
  const middle = new Float64Array(span * height);
  for (let y = 0; y < height; y += 1) {
    const taps = rowTaps[y] as Taps;
    const row = y * span;
    for (let k = 0; k < taps.weights.length; k += 1) {
      const from = (taps.first + k) * span;
      const weight = taps.weights[k] as number;
      for (let i = 0; i < span; i += 1) middle[row + i] = (middle[row + i] as number) + weight * (source[from + i] as number);
    }
  }

  // Horizontal pass, rounded at the end.
  for (let y = 0; y < height; y += 1) {
    const row = y * span;
    for (let x = 0; x < width; x += 1) {
      const taps = columnTaps[x] as Taps;
      for (let c = 0; c < 4; c += 1) {
        let value = 0;
        for (let k = 0; k < taps.weights.length; k += 1) {
          value += (taps.weights[k] as number) * (middle[row + (taps.first + k) * 4 + c] as number);
        }
        rgba[(y * width + x) * 4 + c] = Math.min(255, Math.max(0, Math.floor(value + 0.5)));
      }
    }
  }
  return { width, height, rgba };
}

/**
 * The difference hash: the picture resized to 9 x 8; for each row and each of its 8 neighbouring
 * pairs, bit 1 when the left pixel's R + G + B is greater than the right one's. 16 lowercase
 * hexadecimal digits, zero-padded.
 */
export function differenceHash(picture: RgbaPicture): string {
  const small = resizeTriangle(picture, 9, 8).rgba;
  const brightness = (x: number, y: number): number => {
    const at = (y * 9 + x) * 4;
    return (small[at] as number) + (small[at + 1] as number) + (small[at + 2] as number);
  };
  let value = 0n;
  for (let y = 0; y < 8; y += 1) {
    for (let x = 0; x < 8; x += 1) {
      value = (value << 1n) | (brightness(x, y) > brightness(x + 1, y) ? 1n : 0n);
    }
  }
  return value.toString(16).padStart(16, '0');
}

const HASH_PATTERN = /^[0-9a-f]{16}$/iu;

/** Whether a value is a perceptual hash: exactly 16 hexadecimal digits. */
export function isPerceptualHash(value: unknown): value is string {
  return typeof value === 'string' && HASH_PATTERN.test(value);
}

function popcount32(value: number): number {
  let v = value >>> 0;
  v -= (v >>> 1) & 0x55555555;
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  return (Math.imul((v + (v >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24) & 0xff;
}

/** The hash as two 32-bit halves (high, low). */
function halves(hash: string): [number, number] {
  return [Number.parseInt(hash.slice(0, 8), 16), Number.parseInt(hash.slice(8, 16), 16)];
}

/** The number of bits in which two perceptual hashes differ. */
export function perceptualDistance(a: string, b: string): number {
  const [aHigh, aLow] = halves(a);
  const [bHigh, bLow] = halves(b);
  return popcount32(aHigh ^ bHigh) + popcount32(aLow ^ bLow);
}

/** Whether two values are perceptual hashes at most 8 bits apart. */
export function areNearDuplicates(a: unknown, b: unknown): boolean {
  return isPerceptualHash(a) && isPerceptualHash(b) && perceptualDistance(a, b) <= NEAR_DUPLICATE_BITS;
}

/**
 * The 9 bands of a hash: its first 8 bits, then eight bands of 7 bits. Two hashes within 8 bits of
 * each other differ in at most 8 bands, so they agree on at least one of the 9.
 */
function bandsOf(hash: string): string[] {
  const value = BigInt(`0x${hash}`);
  const bands = [`0:${(value >> 56n).toString(16)}`];
  for (let band = 0; band < 8; band += 1) {
    const shift = BigInt(49 - band * 7);
    bands.push(`${band + 1}:${((value >> shift) & 0x7fn).toString(16)}`);
  }
  return bands;
}

/**
 * Near-duplicate counts over the given clips: for each clip with a perceptual hash, the number of
 * other such clips whose hash lies within 8 bits of its own. Only clips with a count above 0 are in
 * the answer. Candidate pairs come from clips that share a band, each pair examined once.
 */
export function nearDuplicateCounts(clips: readonly Pick<ClipRecord, 'id' | 'meta'>[]): Map<string, number> {
  const hashed = clips.filter((clip) => isPerceptualHash(clip.meta.perceptualHash));
  const hashes = hashed.map((clip) => (clip.meta.perceptualHash as string).toLowerCase());
  const groups = new Map<string, number[]>();
  hashes.forEach((hash, index) => {
    for (const band of bandsOf(hash)) {
      const members = groups.get(band);
      if (members === undefined) groups.set(band, [index]);
      else members.push(index);
    }
  });

  const examined = new Set<number>();
  const partners = new Array<number>(hashed.length).fill(0);
  for (const members of groups.values()) {
    for (let i = 0; i < members.length; i += 1) {
      for (let j = i + 1; j < members.length; j += 1) {
        const a = members[i] as number;
        const b = members[j] as number;
        // Indices are ascending within a group, so (a, b) names the pair once.
        const pair = a * hashed.length + b;
        if (examined.has(pair)) continue;
        examined.add(pair);
        if (perceptualDistance(hashes[a] as string, hashes[b] as string) <= NEAR_DUPLICATE_BITS) {
          partners[a] = (partners[a] as number) + 1;
          partners[b] = (partners[b] as number) + 1;
        }
      }
    }
  }
  const counts = new Map<string, number>();
  hashed.forEach((clip, index) => {
    const count = partners[index] as number;
    if (count > 0) counts.set(clip.id, count);
  });
  return counts;
}
