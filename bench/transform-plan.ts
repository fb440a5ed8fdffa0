// Our own work around the transform model, with a model fake that answers at once: planning 1,000
// search queries (`planSearchQuery`, literal plan, prompt, answer parsing, validation, grounding, merge),
// handing a streamed piece from `llm://event` to the consumer, and checking plus building the prompt
// of a 6,000-character text. Prints the median and p99 in milliseconds.
// Run from the repository root: npx vite-node bench/transform-plan.ts
import { planSearchQuery } from '../packages/core/src/ai/search-planner.ts';
import type { TransformShell } from '../packages/core/src/ai/shell-access.ts';
import { TransformModelFrontEnd } from '../packages/core/src/ai/transform-backend.ts';
import type { TransformBackend } from '../packages/core/src/ai/transform-backend.ts';
import { buildTransformPrompt, transformRefusal } from '../packages/core/src/ai/transform-prompts.ts';
import type { RecallVocabulary } from '../packages/core/src/search/plan.ts';
import { generator } from './words.ts';

const random = generator(0x7a11);
const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)]!;

function stats(times: number[]): string {
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)]!;
  const p99 = times[Math.min(times.length - 1, Math.floor((times.length - 1) * 0.99 + 0.5))]!;
  return `${median.toFixed(3).padStart(8)} ${p99.toFixed(3).padStart(8)}`;
}

const VOCABULARY: RecallVocabulary = {
  apps: ['Slack', 'Firefox', 'Terminal', 'Visual Studio Code', 'Mail', 'Signal', 'Obsidian', 'Figma'],
  devices: ['Work Laptop', 'Pixel 8', 'Home Desktop'],
  collections: Array.from({ length: 40 }, (_, i) => ({ id: `col-${i}`, name: `Project ${i}` })),
};
const NOW = new Date('2026-06-01T09:30:00.000Z');

// 1,000 queries mixing prose, kind words, names and time phrases; each with a plausible model answer.
const TERMS = ['invoice', 'budget', 'launch', 'recipe', 'password reset', 'api key', 'meeting notes', 'flight', 'address', 'tracking number'];
const FILTERS = ['', 'from slack', 'images', 'yesterday', 'last week', 'on my work laptop', 'links from firefox', 'in project 7', 'code snippets', '3 hours ago'];
const queries = Array.from({ length: 1000 }, () => `${pick(['', 'find ', 'show me '])}${pick(TERMS)} ${pick(FILTERS)}`.trim());
const answerFor = (query: string): string =>
  `Here is the plan:\n\`\`\`json\n${JSON.stringify({
    text: query.split(' ')[0],
    semanticText: query,
    types: pick([[], ['image'], ['link', 'code']]),
    sourceApp: pick(['Slack', 'Teams', undefined]),
    after: pick(['2026-05-31T00:00:00Z', undefined]),
    intent: 'find',
    confidence: 0.7,
  })}\n\`\`\``;

const answers = new Map(queries.map((query) => [query, answerFor(query)]));
const fakeModel: Pick<TransformBackend, 'status' | 'transform'> = {
  status: async () => 'ready',
  transform: (text) =>
    (async function* () {
      yield answers.get(text) ?? '{}';
    })(),
};

async function benchPlanner(): Promise<void> {
  for (const query of queries.slice(0, 50)) await planSearchQuery(query, { now: NOW, vocabulary: VOCABULARY }, fakeModel);
  const times: number[] = [];
  for (const query of queries) {
    const started = performance.now();
    await planSearchQuery(query, { now: NOW, vocabulary: VOCABULARY }, fakeModel);
    times.push(performance.now() - started);
  }
  console.log(`${'planSearchQuery, 1000 queries'.padEnd(44)} ${stats(times)}`);
}

/** A shell whose back end answers `llm_transform` at once and whose events reach listeners directly. */
async function benchStream(): Promise<void> {
  const listeners = new Set<(message: { payload: unknown }) => void>();
  const shell: TransformShell = {
    inShell: () => true,
    invoke: async () => null,
    listen: async (_event, handler) => {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    storage: null,
    dispatch: () => undefined,
    isMacos: () => false,
    newId: () => 'bench-request',
  };
  const model = new TransformModelFrontEnd(shell);
  const PIECES = 2000;
  const times: number[] = [];
  let sentAt = 0;
  const stream = model.localTransformBackend.transform('Some text to summarize for the benchmark.', { id: 'summarize' });
  const reading = (async () => {
    for await (const _piece of stream) times.push(performance.now() - sentAt);
  })();
  await new Promise((resolve) => setTimeout(resolve, 0));
  for (let i = 0; i < PIECES; i += 1) {
    sentAt = performance.now();
    for (const listener of listeners) listener({ payload: { kind: 'token', id: 'bench-request', text: `piece ${i} ` } });
    await new Promise((resolve) => setImmediate(resolve));
  }
  for (const listener of listeners) listener({ payload: { kind: 'done', id: 'bench-request', cancelled: false } });
  await reading;
  console.log(`${`stream hand-out, ${PIECES} pieces (per piece)`.padEnd(44)} ${stats(times.slice(20))}`);
}

function benchPrompt(): void {
  const words = ['alpha', 'beta', 'gamma', 'delta', 'épsilon', 'zeta', '"quoted"', 'line\nbreak', 'tab\there', '😀'];
  let text = '';
  while (text.length < 6000) text += `${pick(words)} `;
  text = text.slice(0, 6000);
  const times: number[] = [];
  for (let i = 0; i < 2000; i += 1) {
    const started = performance.now();
    const refusal = transformRefusal({ sensitive: false }, text, { id: 'tone' });
    if (refusal === undefined) buildTransformPrompt(text, { id: 'tone', tone: 'casual' });
    times.push(performance.now() - started);
  }
  console.log(`${'refusal + prompt, 6000 characters'.padEnd(44)} ${stats(times.slice(50))}`);
}

console.log(`transform and plan work of our own (model answers at once): median / p99 ms`);
console.log(`${'case'.padEnd(44)} ${'median'.padStart(8)} ${'p99'.padStart(8)}`);
await benchPlanner();
await benchStream();
benchPrompt();
