// The capture decision (`decideCapture`: classification, ignore rules, hash, preview and title) and its
// parts on large texts: prose over many lines, one long line, and code; 1 MiB and 4 MiB. Prints the
// median and p99 in milliseconds. Run from the repository root: npx vite-node bench/capture-decide.ts
import { classifyContent } from '../packages/core/src/capture/classify.ts';
import { evaluateIgnoreRules } from '../packages/core/src/capture/ignore-rules.ts';
import { previewLine } from '../packages/core/src/clips/clip-text.ts';
import { decideCapture } from '../packages/core/src/ingest/capture-write.ts';
import type { CaptureContext } from '../packages/core/src/ingest/capture-write.ts';
import { newGroupKey } from '../packages/core/src/keys/group-key.ts';
import { LamportClock } from '../packages/core/src/records/clock.ts';
import { clipHash } from '../packages/core/src/records/hash.ts';
import { SETTINGS_DEFAULTS } from '../packages/core/src/settings/document.ts';
import { MemoryBlobStore } from '../packages/core/src/blobs/store.ts';
import { generator } from './words.ts';

const ROUNDS = Number(process.env.ROUNDS ?? 15);
const random = generator(0x51c0de);
const WORDS = ['note', 'meeting', 'review', 'lunch', 'budget', 'draft', 'report', 'call', 'plan', 'idea', 'über', 'café'];
const word = (): string => WORDS[Math.floor(random() * WORDS.length)]!;

function prose(bytes: number, lineWords: number): string {
  const lines: string[] = [];
  let size = 0;
  while (size < bytes) {
    const line = Array.from({ length: lineWords }, word).join(' ') + '.';
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n').slice(0, bytes);
}
function code(bytes: number): string {
  const block = 'function add(a, b) {\n  const total = a + b;\n  if (total > 10) {\n    return total;\n  }\n  return 0;\n}\n';
  return block.repeat(Math.ceil(bytes / block.length)).slice(0, bytes);
}

const MiB = 1024 * 1024;
const texts: ReadonlyArray<readonly [string, string]> = [
  ['prose 1 MiB', prose(MiB, 12)],
  ['one line 1 MiB', prose(MiB, 1_000_000)],
  ['code 1 MiB', code(MiB)],
  ['prose 4 MiB', prose(4 * MiB, 12)],
];
const context: CaptureContext = {
  group: newGroupKey(),
  clock: new LamportClock('bench-device'),
  settings: SETTINGS_DEFAULTS,
  blobStore: new MemoryBlobStore(),
};

function stats(run: () => unknown): string {
  run();
  const times: number[] = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    const t = performance.now();
    run();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const p99 = times[Math.min(times.length - 1, Math.floor((times.length - 1) * 0.99 + 0.5))]!;
  return `${times[Math.floor(times.length / 2)]!.toFixed(1).padStart(7)} ${p99.toFixed(1).padStart(7)}`;
}

console.log(`capture decision on large texts, ${ROUNDS} rounds: median / p99 ms`);
console.log(`${'text'.padEnd(16)} ${'part'.padEnd(12)} ${'median'.padStart(7)} ${'p99'.padStart(7)}`);
for (const [label, text] of texts) {
  const bytes = new TextEncoder().encode(text);
  const parts: ReadonlyArray<readonly [string, () => unknown]> = [
    ['decide', () => decideCapture({ content: text, mime: 'text/plain', sourceApp: 'xterm' }, context)],
    // As a long text arrives: with its UTF-8 bytes from the capture frame.
    ['decide+bytes', () => decideCapture({ content: text, contentBytes: bytes, mime: 'text/plain', sourceApp: 'xterm' }, context)],
    ['classify', () => classifyContent({ content: text, mime: 'text/plain' })],
    ['ignore', () => evaluateIgnoreRules({ content: text, sourceApp: 'xterm', domain: null, concealed: false, transient: false }, [])],
    ['hash', () => clipHash('text', text)],
    ['preview', () => previewLine(text)],
  ];
  for (const [part, run] of parts) console.log(`${label.padEnd(16)} ${part.padEnd(12)} ${stats(run)}`);
}
