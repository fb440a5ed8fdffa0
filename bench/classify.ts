// Classifications per second over 10,000 mixed samples (prose, links, code, secrets, addresses,
// numbers, colours). Run from the repository root: npx vite-node bench/classify.ts
import { classifyContent } from '../packages/core/src/capture/classify.ts';
import type { ClassificationInput } from '../packages/core/src/capture/classify.ts';
import { generator } from './words.ts';

const SAMPLE_COUNT = 10_000;
const ROUNDS = 5;

// A small deterministic generator, so every run classifies the same samples.
const random = generator(0x2f6b1d3);
const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)] as T;
const digits = (n: number): string => Array.from({ length: n }, () => Math.floor(random() * 10)).join('');
const word = (): string => pick(['note', 'meeting', 'review', 'lunch', 'budget', 'draft', 'report', 'call', 'plan', 'idea']);
const words = (n: number): string => Array.from({ length: n }, word).join(' ');

const makers: ReadonlyArray<readonly [string, () => string]> = [
  ['text', () => `${words(6)}. ${words(10)}, ${words(4)}.`],
  ['text', () => `${words(30)}\n\n${words(25)}\n${words(12)}`],
  ['link', () => `https://www.example${digits(3)}.com/${word()}/${digits(4)}?utm_source=news&id=${digits(5)}`],
  ['link', () => `https://app.example.com/auth/verify?token=${digits(12)}`],
  ['code', () => `const ${word()} = await fetch(url);\nif (!${word()}.ok) {\n  throw new Error('failed');\n}\nreturn ${word()}.json();`],
  ['code', () => `def ${word()}(x):\n    return x * ${digits(2)}\n\nprint(${word()}(3))`],
  ['code', () => `git commit -m "${words(3)}"`],
  ['code', () => `{\n  "name": "${word()}",\n  "version": "${digits(1)}.${digits(1)}.0"\n}`],
  ['secret', () => `AKIA${'ABCDEFGHIJKLMNOP'}`],
  ['secret', () => `password = Pa55-${digits(6)}!`],
  ['secret', () => '4111 1111 1111 1111'],
  ['secret', () => `eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOi${digits(10)}.dozjgNryP4J3jVmNHl0w5N`],
  ['secret', () => `-----BEGIN RSA PRIVATE KEY-----\n${'MIIEow'.repeat(10)}\n-----END RSA PRIVATE KEY-----`],
  ['address', () => `${digits(3)} Main Street, Springfield, IL ${digits(5)}`],
  ['address', () => 'MG Road, Sector 14, Gurgaon'],
  ['number', () => `+1 (${digits(3)}) ${digits(3)}-${digits(4)}`],
  ['number', () => `1Z${digits(16)}`],
  ['other', () => `#${digits(6)}`],
  ['other', () => `alice.${word()}@example.com`],
  ['other', () => `rgb(${digits(2)}, ${digits(2)}, ${digits(2)})`],
];

const samples: ClassificationInput[] = Array.from({ length: SAMPLE_COUNT }, () => ({ content: pick(makers)[1]() }));

// Warm up, then time several full passes and report the best and the median.
for (const sample of samples) classifyContent(sample);
const rates: number[] = [];
const kinds = new Map<string, number>();
for (let round = 0; round < ROUNDS; round++) {
  const start = performance.now();
  for (const sample of samples) {
    const result = classifyContent(sample);
    if (round === 0) kinds.set(result.type, (kinds.get(result.type) ?? 0) + 1);
  }
  rates.push(SAMPLE_COUNT / ((performance.now() - start) / 1000));
}
rates.sort((a, b) => a - b);
const format = (n: number): string => Math.round(n).toLocaleString('en-US');
console.log(`classify: ${SAMPLE_COUNT.toLocaleString('en-US')} mixed samples, ${ROUNDS} rounds`);
console.log(`classifications per second: median ${format(rates[Math.floor(ROUNDS / 2)] ?? 0)}, best ${format(rates.at(-1) ?? 0)}`);
console.log(`kinds: ${[...kinds].map(([kind, count]) => `${kind} ${count}`).join(', ')}`);
