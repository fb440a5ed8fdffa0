import { describe, expect, it } from 'vitest';
import {
  contrastRatio,
  contrastReport,
  formatComposeColor,
  formatHex,
  formatHsl,
  formatOklch,
  formatRgb,
  formatSwiftUiColor,
  hslToRgb,
  numberText,
  parseColor,
  rgbToHsl,
  type Color,
} from '../../src/text-tools/color.ts';
import { CSS_NAMED_COLORS } from '../../src/text-tools/named-colors.ts';

const RED: Color = { r: 255, g: 0, b: 0, a: 1 };
const BLACK: Color = { r: 0, g: 0, b: 0, a: 1 };

describe('parseColor', () => {
  it.each([
    // text, options, expected (undefined: refused)
    ['#f00', {}, { r: 255, g: 0, b: 0, a: 1 }],
    ['  #FF000080 ', {}, { r: 255, g: 0, b: 0, a: 128 / 255 }],
    ['#f008', {}, { r: 255, g: 0, b: 0, a: 136 / 255 }],
    ['#ff00', {}, { r: 255, g: 255, b: 0, a: 0 }],
    ['#12345', {}, undefined],
    ['rgb(255, 0, 0)', {}, RED],
    ['RGBA(100%, 50%, 0%, 50%)', {}, { r: 255, g: 128, b: 0, a: 0.5 }],
    ['rgb(10 20 30 / .25)', {}, { r: 10, g: 20, b: 30, a: 0.25 }],
    ['rgb(256, 0, 0)', { strict: true }, undefined],
    ['rgb(256, 0, 0)', {}, RED],
    ['rgb(-5, 0, 0)', {}, BLACK],
    ['rgba(0, 0, 0, 1.5)', { strict: true }, undefined],
    ['rgba(0, 0, 0, 1.5)', {}, BLACK],
    ['rgb(0, 0)', {}, undefined],
    ['hsl(0, 100%, 50%)', {}, RED],
    ['hsla(120deg 100% 25% / 0.5)', {}, { r: 0, g: 128, b: 0, a: 0.5 }],
    ['hsl(0, 120%, 50%)', { strict: true }, undefined],
    ['hsl(0, 120%, 50%)', {}, RED],
    ['hsl(-120, 100%, 50%)', {}, { r: 0, g: 0, b: 255, a: 1 }],
    ['rebeccapurple', {}, undefined],
    ['RebeccaPurple', { named: true }, { r: 0x66, g: 0x33, b: 0x99, a: 1 }],
    ['notacolour', { named: true }, undefined],
  ])('%j %j', (text, options, expected) => {
    const color = parseColor(text, options);
    if (expected === undefined) expect(color).toBeUndefined();
    else expect(color).toEqual({ ...expected, a: expect.closeTo(expected.a, 6) });
  });

  it('knows all 148 CSS colour names, grey spellings included', () => {
    expect(CSS_NAMED_COLORS.size).toBe(148);
    expect(parseColor('slategrey', { named: true })).toEqual(parseColor('slategray', { named: true }));
  });
});

describe('colour conversions', () => {
  it('round-trips between RGB and HSL', () => {
    for (const color of [RED, { r: 18, g: 52, b: 86, a: 1 }, { r: 200, g: 200, b: 200, a: 1 }]) {
      const { h, s, l } = rgbToHsl(color);
      expect(hslToRgb(h, s, l)).toEqual({ r: color.r, g: color.g, b: color.b });
    }
  });

  it('writes numbers without trailing zeros', () => {
    expect([numberText(0.5, 3), numberText(1, 3), numberText(0.12345, 3), numberText(-0.0001, 2)]).toEqual([
      '0.5',
      '1',
      '0.123',
      '0',
    ]);
  });
});

describe('colour formats', () => {
  const translucent: Color = { r: 255, g: 0, b: 0, a: 0.5 };
  const hex4 = parseColor('#f008')!;

  it.each([
    ['hex', formatHex(RED), '#FF0000'],
    ['hex with alpha 1 stays six digits', formatHex(RED, true), '#FF0000'],
    ['hex of alpha digit 8', formatHex(hex4, true), '#FF000088'],
    ['hex without alpha asked', formatHex(hex4), '#FF0000'],
    ['rgb', formatRgb(RED), 'rgb(255, 0, 0)'],
    ['rgba', formatRgb(translucent, true), 'rgba(255, 0, 0, 0.5)'],
    ['hsl of red', formatHsl(RED), 'hsl(0, 100%, 50%)'],
    ['hsla', formatHsl(translucent, true), 'hsla(0, 100%, 50%, 0.5)'],
    ['oklch of red', formatOklch(RED), 'oklch(62.8% 0.258 29.2)'],
    ['oklch with alpha', formatOklch(translucent), 'oklch(62.8% 0.258 29.2 / 0.5)'],
    ['swiftui', formatSwiftUiColor({ r: 255, g: 128, b: 0, a: 1 }), 'Color(red: 1, green: 0.502, blue: 0)'],
    ['swiftui opacity', formatSwiftUiColor(translucent), 'Color(red: 1, green: 0, blue: 0, opacity: 0.5)'],
    ['compose', formatComposeColor(translucent), 'Color(0x80FF0000)'],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });
});

describe('contrast', () => {
  it('reports black as 21.00 AAA on white and 1.00 fail on black', () => {
    expect(contrastReport(BLACK)).toBe(
      ['#000000 contrast', 'on white 21.00:1 (AAA)', 'on black 1.00:1 (fail)', 'luminance 0.0000'].join('\n'),
    );
  });

  it.each([
    [{ r: 118, g: 118, b: 118, a: 1 }, 'on white 4.54:1 (AA)'],
    [{ r: 148, g: 148, b: 148, a: 1 }, 'on white 3.03:1 (AA Large)'],
    [{ r: 200, g: 200, b: 200, a: 1 }, 'on white 1.67:1 (fail)'],
  ])('grades %j', (color, line) => {
    expect(contrastReport(color).split('\n')[1]).toBe(line);
  });

  it('is symmetric', () => {
    expect(contrastRatio(RED, BLACK)).toBeCloseTo(contrastRatio(BLACK, RED), 12);
  });
});
