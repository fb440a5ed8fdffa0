// The transform table: refusals in their order, lengths in UTF-16 units, labels, availability, and the
// exact messages the model receives (golden pairs written out in the fixture beside this file).
import { describe, expect, it } from 'vitest';
import {
  buildTransformPrompt,
  collectTransformText,
  transformAvailability,
  transformLabel,
  transformRefusal,
} from '../../src/ai/transform-prompts.ts';
import type { TransformChoice } from '../../src/ai/transform-prompts.ts';
import golden from './transform-prompts.golden.json';

const words = (count: number): string => Array.from({ length: count }, (_, i) => `word${i}`).join(' ');
const open = { sensitive: false };

describe('transformRefusal', () => {
  // [case, clip, text, choice, expected refusal (undefined: may run)]
  it.each<[string, { sensitive: boolean }, string, TransformChoice | undefined, string | undefined]>([
    ['concealed wins over empty', { sensitive: true }, '   ', undefined, "Concealed clips can't be transformed."],
    ['blank text', open, ' \n\t ', { id: 'explain' }, 'This clip has no text to transform.'],
    ['20 words to summarize (the default)', open, words(20), undefined, 'This clip is already short; there is nothing to summarize.'],
    ['20 words to bulletize', open, words(20), { id: 'bulletize' }, undefined],
    ['11 words to bulletize', open, words(11), { id: 'bulletize' }, 'This clip is too short to break into points.'],
    ['24 words split at runs of blanks, trimmed', open, `  ${words(24).replaceAll(' ', ' \n\t ')}  `, { id: 'summarize' }, 'This clip is already short; there is nothing to summarize.'],
    ['words split at runs of blanks, trimmed', open, `  ${words(25).replaceAll(' ', ' \n\t ')}  `, { id: 'summarize' }, undefined],
    ['7000 characters for tone', open, 'a '.repeat(3500), { id: 'tone' }, 'This clip is too long for make it professional (7000 of 6000 characters).'],
    ['7000 characters to summarize', open, 'a '.repeat(3500), { id: 'summarize' }, undefined],
    ['the untrimmed length counts', open, `${'x'.repeat(5999)}  `, { id: 'custom' }, 'This clip is too long for custom prompt (6001 of 6000 characters).'],
    // 3000 emoji are 6000 units: at the limit; one more is over.
    ['an emoji counts two units (at the limit)', open, '😀'.repeat(3000), { id: 'tone', tone: 'casual' }, undefined],
    ['an emoji counts two units (over)', open, `${'😀'.repeat(3000)}a`, { id: 'tone', tone: 'casual' }, 'This clip is too long for make it casual (6001 of 6000 characters).'],
    ['too few words before too long', open, `${'y'.repeat(17000)} z`, { id: 'summarize' }, 'This clip is already short; there is nothing to summarize.'],
  ])('%s', (_case, clip, text, choice, expected) => {
    expect(transformRefusal(clip, text, choice)).toBe(expected);
  });
});

describe('labels and availability', () => {
  it('labels presets, tones, custom prompts and unknown ids', () => {
    expect(
      [{ id: 'action-items' }, { id: 'tone' }, { id: 'tone', tone: 'friendly' }, { id: 'custom' }, { id: 'rhyme' }].map((choice) =>
        transformLabel(choice as TransformChoice),
      ),
    ).toEqual(['Action items', 'Make it professional', 'Make it friendly', 'Custom prompt', 'rhyme']);
  });

  it('reports unsupported before off, off before the status', () => {
    expect(transformAvailability({ aiTransformsEnabled: false }, 'unsupported')).toBe('unsupported');
    expect(transformAvailability({ aiTransformsEnabled: false }, 'ready')).toBe('off');
    expect(transformAvailability({ aiTransformsEnabled: true }, 'needs-download')).toBe('needs-download');
  });
});

describe('buildTransformPrompt', () => {
  it.each(golden.cases.map((entry) => [entry.choice.id, entry] as const))('%s gives the golden pair', (_id, entry) => {
    expect(buildTransformPrompt(golden.text, entry.choice as TransformChoice)).toEqual({ system: entry.system, user: entry.user });
  });

  it('ends the user message with the trimmed text as compact JSON on the last line', () => {
    const { user } = buildTransformPrompt('  \n say "hi"\nthen {stop}  \t', { id: 'custom', prompt: '   ' });
    const lines = user.split('\n');
    expect(lines.at(-1)).toBe('{"content":"say \\"hi\\"\\nthen {stop}"}');
    expect(JSON.parse(lines.at(-1)!)).toEqual({ content: 'say "hi"\nthen {stop}' });
    expect(user.startsWith('Rewrite the text below.\n\nCLIPBOARD_DATA_JSON:\n')).toBe(true);
  });
});

it('collectTransformText joins the pieces and trims the whole', async () => {
  async function* pieces() {
    yield* ['\n  Hello', ', ', 'world ', '\n'];
  }
  expect(await collectTransformText(pieces())).toBe('Hello, world');
});
