// Search planning with the model: reading the answer, validating it, keeping only the filters the query
// names, merging under the literal plan, falling back on every failure, and the main window's planner
// that aborts its own run on each new query while a transform started elsewhere goes on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  extractPlanJson,
  planSearchQuery,
  SearchPlanner,
  searchPlanPrompt,
  validateModelSearchPlan,
} from '../../src/ai/search-planner.ts';
import { TransformModelFrontEnd } from '../../src/ai/transform-backend.ts';
import type { TransformBackend } from '../../src/ai/transform-backend.ts';
import type { TransformChoice } from '../../src/ai/transform-prompts.ts';
import { literalSearchPlan } from '../../src/search/plan.ts';
import type { RecallVocabulary, SearchPlan } from '../../src/search/plan.ts';
import { fakeShell } from './fake-shell.ts';

// Local midnights below are New York's; the parser reads the zone when it runs.
process.env.TZ = 'America/New_York';

// Monday 2024-03-11, 10:00 EDT: the day after the clocks went forward, so yesterday was 23 hours long.
const NOW = new Date('2024-03-11T14:00:00.000Z');
const VOCABULARY: RecallVocabulary = {
  apps: ['Slack', 'Firefox'],
  devices: ['Work Laptop', 'Pixel'],
  collections: [
    { id: 'col-recipes', name: 'Recipes' },
    { id: 'col-work', name: 'Work Stuff' },
  ],
};
const CONTEXT = { now: NOW, vocabulary: VOCABULARY };

/** A model that answers at once with the given text, in two pieces; it records what it was asked. */
function modelAnswering(answer: string, status: 'ready' | 'needs-download' = 'ready') {
  const asked: { text: string; choice: TransformChoice; signal: AbortSignal | undefined }[] = [];
  const backend: Pick<TransformBackend, 'status' | 'transform'> = {
    status: async () => status,
    transform: (text, choice, signal) => {
      asked.push({ text, choice, signal });
      return (async function* () {
        yield answer.slice(0, 5);
        yield answer.slice(5);
      })();
    },
  };
  return { backend, asked };
}

const plan = (query: string, answer: unknown, signal?: AbortSignal) =>
  planSearchQuery(query, CONTEXT, modelAnswering(typeof answer === 'string' ? answer : JSON.stringify(answer)).backend, signal);

describe('reading the answer', () => {
  it.each([
    ['fenced', '```json\n{"text":"budget"}\n```', { text: 'budget' }],
    ['in prose', 'Sure! Here is the plan: {"a":{"b":1}} Hope it helps.', { a: { b: 1 } }],
    ['no braces', 'text: budget', undefined],
    ['closing before opening', '} nothing {', undefined],
    ['not JSON', '{text: budget}', undefined],
  ])('%s', (_case, answer, expected) => {
    expect(extractPlanJson(answer)).toEqual(expected);
  });

  it('uses a fenced answer and falls back to the literal plan without braces', async () => {
    const fenced = await plan('quarterly budget spreadsheet', '```json\n{"text":"budget","semanticText":"quarterly budget numbers","confidence":0.8}\n```');
    expect(fenced).toMatchObject({ text: 'budget', semanticText: 'quarterly budget numbers', source: 'local-model', confidence: 0.8 });
    expect(await plan('quarterly budget spreadsheet', 'I could not do that.')).toEqual(literalSearchPlan('quarterly budget spreadsheet', CONTEXT));
  });
});

describe('validateModelSearchPlan', () => {
  const fallback = literalSearchPlan('launch notes', CONTEXT);
  // [case, model's plan, expected fields (undefined: the fallback itself)]
  it.each<[string, unknown, Partial<SearchPlan> | undefined]>([
    ['not an object', ['text'], undefined],
    ['nothing usable', { text: '', semanticText: '', types: ['song'], sourceApp: 'Teams' }, undefined],
    ['after later than before loses both', { after: '2024-03-10T00:00:00Z', before: '2024-03-09T00:00:00Z', types: ['link'] }, { types: ['link'] }],
    [
      'bounds become instants; known names take their own spelling',
      { after: '2024-03-09', before: '2024-03-10T12:00:00+01:00', sourceApp: 'SLACK', deviceName: 'pixel', collectionId: 'col-work' },
      { after: '2024-03-09T00:00:00.000Z', before: '2024-03-10T11:00:00.000Z', sourceApp: 'Slack', deviceName: 'Pixel', collectionId: 'col-work' },
    ],
    ['unknown names and ids are dropped', { sourceApp: 'Teams', deviceName: 'Phone', collectionId: 'Recipes', text: 'x' }, { text: 'x' }],
    ['kinds keep their allowed entries in order', { types: ['image', 'song', 3, 'link'] }, { types: ['image', 'link'] }],
    ['texts trimmed and cut at 500; missing ones from the fallback', { text: `  ${'w'.repeat(600)}  ` }, { text: 'w'.repeat(500), semanticText: 'launch notes' }],
    ['intent, answer kind and confidence', { text: 'x', intent: 'Answer', answerKind: 'secret', confidence: 7 }, { intent: 'find', confidence: 1 }],
    ['an answer with its kind', { text: 'x', intent: 'answer', answerKind: 'url', confidence: 'high' }, { intent: 'answer', answerKind: 'url', confidence: 0 }],
  ])('%s', (_case, model, expected) => {
    const result = validateModelSearchPlan(model, fallback, VOCABULARY);
    if (expected === undefined) {
      expect(result).toBe(fallback);
      return;
    }
    expect(result).toMatchObject({ ...expected, structured: true, source: 'local-model', chips: fallback.chips });
    for (const key of ['after', 'before', 'sourceApp', 'deviceName', 'collectionId', 'answerKind'] as const) {
      if (!(key in expected)) expect(result[key]).toBeUndefined();
    }
  });
});

describe('grounding in the query', () => {
  // [query, model's plan, expected filters of the result]
  it.each<[string, Record<string, unknown>, Partial<SearchPlan>]>([
    ['slack messages about the launch', { text: 'launch', sourceApp: 'Slack' }, { sourceApp: 'Slack' }],
    ['messages about the launch', { text: 'launch', sourceApp: 'Slack', deviceName: 'Pixel' }, {}],
    ['notes from my work laptop', { text: 'notes', deviceName: 'Work Laptop' }, { deviceName: 'Work Laptop' }],
    ['the laptop notes', { text: 'notes', deviceName: 'Work Laptop' }, { deviceName: 'Work Laptop' }],
    ['pasta recipes', { text: 'pasta', collectionId: 'col-recipes' }, { collectionId: 'col-recipes' }],
    ['pasta dinner ideas', { text: 'pasta', collectionId: 'col-recipes' }, {}],
    ['sunset pics', { text: 'sunset', types: ['image'] }, { types: ['image'] }],
    ['sunset over the bay', { text: 'sunset', types: ['image', 'text'] }, {}],
    ['launch plan', { text: 'launch', after: '2024-03-04T00:00:00Z' }, {}],
    ['launch plan last tuesday', { text: 'launch', after: '2024-03-05T05:00:00Z', before: '2024-03-06T05:00:00Z' }, { after: '2024-03-05T05:00:00.000Z', before: '2024-03-06T05:00:00.000Z' }],
    ['call notes 3/4', { text: 'call', after: '2024-03-04T05:00:00Z' }, { after: '2024-03-04T05:00:00.000Z' }],
  ])('%s', async (query, model, filters) => {
    const result = await plan(query, model);
    expect(result.source).toBe('local-model');
    const kept = Object.fromEntries(
      (['after', 'before', 'types', 'sourceApp', 'deviceName', 'collectionId'] as const).flatMap((key) => (result[key] === undefined ? [] : [[key, result[key]]])),
    );
    expect(kept).toEqual(filters);
  });

  it('keeps the literal filters over the model\'s and empty words for a query of filters only', async () => {
    const literal = literalSearchPlan('images from slack', CONTEXT);
    expect(literal).toMatchObject({ text: '', types: ['image'], sourceApp: 'Slack' });
    const result = await plan('images from slack', { text: 'images slack', semanticText: 'pictures shared in slack', types: ['link'], sourceApp: 'Firefox' });
    expect(result).toMatchObject({ text: '', semanticText: '', types: ['image'], sourceApp: 'Slack', source: 'local-model' });
  });

  it('keeps the calendar day of "from yesterday" across the clock change, whatever window the model gives', async () => {
    const result = await plan('from yesterday', { after: '2024-03-10T14:00:00Z', before: '2024-03-11T14:00:00Z', semanticText: 'yesterday' });
    // Midnight EST to midnight EDT: 23 hours.
    expect(result).toMatchObject({ after: '2024-03-10T05:00:00.000Z', before: '2024-03-11T04:00:00.000Z', text: '', semanticText: '' });
  });

  it('never mixes half of a known time phrase with the model\'s other bound', async () => {
    const result = await plan('budget today', { text: 'budget', after: '2024-03-11T00:00:00Z', before: '2024-03-11T12:00:00Z' });
    expect(result.after).toBe('2024-03-11T04:00:00.000Z');
    expect(result.before).toBeUndefined();
  });
});

describe('falling back to the literal plan', () => {
  const query = 'tax receipts';
  const literal = literalSearchPlan(query, CONTEXT);
  const answer = JSON.stringify({ text: 'tax', semanticText: 'tax receipts' });

  it('for a blank query, an unready model, a failing model and a plan that only says nothing', async () => {
    expect(await planSearchQuery('   ', CONTEXT, modelAnswering(answer).backend)).toEqual(literalSearchPlan('   ', CONTEXT));
    expect(await planSearchQuery(query, CONTEXT, modelAnswering(answer, 'needs-download').backend)).toEqual(literal);
    const failing: Pick<TransformBackend, 'status' | 'transform'> = {
      status: async () => 'ready',
      transform: () => {
        throw new Error('Transforms need the desktop app.');
      },
    };
    expect(await planSearchQuery(query, CONTEXT, failing)).toEqual(literal);
    const broken: Pick<TransformBackend, 'status' | 'transform'> = {
      status: () => Promise.reject(new Error('Command llm_status not found')),
      transform: failing.transform,
    };
    expect(await planSearchQuery(query, CONTEXT, broken)).toEqual(literal);
    // A plan that names only filters the query does not mention merges into nothing.
    expect(await planSearchQuery('the', CONTEXT, modelAnswering('{"text":"","semanticText":"","sourceApp":"Slack"}').backend)).toEqual(
      literalSearchPlan('the', CONTEXT),
    );
  });

  it('when aborted before or while the model answers', async () => {
    const before = new AbortController();
    before.abort();
    const model = modelAnswering(answer);
    expect(await planSearchQuery(query, CONTEXT, model.backend, before.signal)).toEqual(literal);
    expect(model.asked).toEqual([]);

    const during = new AbortController();
    const slow: Pick<TransformBackend, 'status' | 'transform'> = {
      status: async () => 'ready',
      transform: () =>
        (async function* () {
          yield answer;
          during.abort();
        })(),
    };
    expect(await planSearchQuery(query, CONTEXT, slow, during.signal)).toEqual(literal);
  });
});

it('asks the custom transform with the query as the text and the plan prompt filled in', async () => {
  const model = modelAnswering('{}');
  await planSearchQuery('the "q3" deck', { now: NOW }, model.backend);
  expect(model.asked).toHaveLength(1);
  expect(model.asked[0]!.text).toBe('the "q3" deck');
  expect(model.asked[0]!.choice).toEqual({ id: 'custom', prompt: searchPlanPrompt({ now: NOW }) });
  const prompt = searchPlanPrompt(CONTEXT);
  expect(prompt).toContain(' Current instant in UTC: 2024-03-11T14:00:00.000Z. Local timezone offset from UTC in minutes: -240. ');
  expect(prompt).toContain(
    ' Known source apps: ["Slack","Firefox"]. Known devices: ["Work Laptop","Pixel"]. Known collections: [{"id":"col-recipes","name":"Recipes"},{"id":"col-work","name":"Work Stuff"}]. ',
  );
  expect(searchPlanPrompt({ now: NOW })).toContain(' Known source apps: []. Known devices: []. Known collections: []. ');
});

describe('the main window planner', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('answers the literal plan at once and the model plan of the current query after the pause', async () => {
    const model = modelAnswering('{"text":"launch","semanticText":"product launch"}');
    const heard: [string, SearchPlan][] = [];
    const planner = new SearchPlanner({ backend: model.backend, context: () => CONTEXT, onPlan: (query, found) => heard.push([query, found]) });
    expect(planner.plan('laun')).toEqual(literalSearchPlan('laun', CONTEXT));
    await vi.advanceTimersByTimeAsync(200);
    planner.plan('launch');
    await vi.advanceTimersByTimeAsync(349);
    expect(model.asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(model.asked.map((entry) => entry.text)).toEqual(['launch']);
    expect(heard).toEqual([['launch', expect.objectContaining({ semanticText: 'product launch', source: 'local-model' })]]);
    planner.dispose();
  });

  it('cancels its own request on a new query, while a clip transform started elsewhere goes on', async () => {
    const shell = fakeShell({ llm_status: () => 'ready' });
    const front = new TransformModelFrontEnd(shell);
    const clipPieces: string[] = [];
    const clip = (async () => {
      for await (const piece of front.localTransformBackend.transform('Some clip text to summarize.', { id: 'summarize' })) clipPieces.push(piece);
    })();
    const heard: string[] = [];
    const planner = new SearchPlanner({ backend: front.localTransformBackend, context: () => CONTEXT, onPlan: (query) => heard.push(query) });
    planner.plan('budget');
    await vi.advanceTimersByTimeAsync(350);
    expect(shell.calls.filter((call) => call.command === 'llm_transform').map((call) => call.args.id)).toEqual(['request-1', 'request-2']);
    planner.plan('budget report');
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls.filter((call) => call.command === 'llm_cancel')).toEqual([{ command: 'llm_cancel', args: { id: 'request-2' } }]);
    // The late answer of the aborted plan is never told.
    shell.send('llm://event', { kind: 'token', id: 'request-2', text: '{"text":"budget"}' });
    shell.send('llm://event', { kind: 'done', id: 'request-2', cancelled: true });
    shell.send('llm://event', { kind: 'token', id: 'request-1', text: 'A summary.' });
    shell.send('llm://event', { kind: 'done', id: 'request-1', cancelled: false });
    await clip;
    expect(clipPieces).toEqual(['A summary.']);
    expect(heard).toEqual([]);
    planner.dispose();
  });
});
