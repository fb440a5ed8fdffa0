import { describe, expect, it } from 'vitest';
import {
  literalSearchPlan,
  parseSearchQuery,
  removePlanPhrase,
  withinPlanDates,
  type RecallVocabulary,
} from '../../src/search/plan.ts';

// Local midnights below are New York's; the parser reads the zone when it runs.
process.env.TZ = 'America/New_York';

// A Saturday, 10:00 summer time (UTC-4).
const NOW = new Date('2024-06-15T14:00:00.000Z');

const EMPTY_VOCABULARY: RecallVocabulary = { apps: [], devices: [], collections: [] };

describe('date phrases', () => {
  // [query, after, before (undefined: none), label]
  it.each([
    ['today', '2024-06-15T04:00:00.000Z', undefined, 'Today'],
    ['yesterday', '2024-06-14T04:00:00.000Z', '2024-06-15T04:00:00.000Z', 'Yesterday'],
    ['about 50 minutes ago', '2024-06-15T13:00:00.000Z', '2024-06-15T13:20:00.000Z', 'Around 50 minutes ago'],
    ['5 minutes ago', '2024-06-15T13:53:00.000Z', '2024-06-15T13:57:00.000Z', 'Around 5 minutes ago'],
    // The window never reaches past now.
    ['roughly 1min ago', '2024-06-15T13:57:00.000Z', '2024-06-15T14:00:00.001Z', 'Around 1 minute ago'],
    ['around 200 minutes ago', '2024-06-15T10:25:00.000Z', '2024-06-15T10:55:00.000Z', 'Around 200 minutes ago'],
    ['3 hours ago', '2024-06-15T10:30:00.000Z', '2024-06-15T11:30:00.000Z', 'Around 3 hours ago'],
    ['1 hour ago', '2024-06-15T12:50:00.000Z', '2024-06-15T13:10:00.000Z', 'Around 1 hour ago'],
    ['2hrs ago', '2024-06-15T11:40:00.000Z', '2024-06-15T12:20:00.000Z', 'Around 2 hours ago'],
    ['in the last 15 minutes', '2024-06-15T13:45:00.000Z', undefined, 'Last 15 minutes'],
    ['past 1 min', '2024-06-15T13:59:00.000Z', undefined, 'Last 1 minute'],
    ['past 2 hours', '2024-06-15T12:00:00.000Z', undefined, 'Last 2 hours'],
    ['in the last hour', '2024-06-15T13:00:00.000Z', undefined, 'Last hour'],
    ['last 1 day', '2024-06-14T14:00:00.000Z', undefined, 'Last 24 hours'],
    ['past 3 days', '2024-06-12T14:00:00.000Z', undefined, 'Last 3 days'],
    ['last 2 weeks', '2024-06-01T14:00:00.000Z', undefined, 'Last 2 weeks'],
    ['last 1 week', '2024-06-08T14:00:00.000Z', undefined, 'Last 7 days'],
    ['this week', '2024-06-08T14:00:00.000Z', undefined, 'Last 7 days'],
    ['past month', '2024-05-16T14:00:00.000Z', undefined, 'Last 30 days'],
    ['last year', '2023-06-16T14:00:00.000Z', undefined, 'Last 365 days'],
  ])('%j', (query, after, before, label) => {
    const plan = parseSearchQuery(`notes ${query}`, NOW);
    expect(plan.after).toBe(after);
    expect(plan.before).toBe(before);
    expect(plan.chips).toEqual([{ kind: 'time', label, phrase: query }]);
    expect(plan.text).toBe('notes');
  });

  it('keeps a number typed with a leading zero in the label', () => {
    expect(parseSearchQuery('05 minutes ago', NOW).chips[0]?.label).toBe('Around 05 minutes ago');
  });

  it.each([
    // Just after midnight on the day clocks went forward: yesterday is that 23-hour day.
    ['after a 23-hour day', '2024-03-11T04:30:00.000Z', '2024-03-10T05:00:00.000Z', '2024-03-11T04:00:00.000Z'],
    // Yesterday was 25 hours long.
    ['after a 25-hour day', '2024-11-04T15:00:00.000Z', '2024-11-03T04:00:00.000Z', '2024-11-04T05:00:00.000Z'],
    // Today is the short day; yesterday is an ordinary one.
    ['on a 23-hour day', '2024-03-10T20:00:00.000Z', '2024-03-09T05:00:00.000Z', '2024-03-10T05:00:00.000Z'],
  ])('yesterday %s is the calendar day before', (_name, now, after, before) => {
    const plan = parseSearchQuery('yesterday', new Date(now));
    expect([plan.after, plan.before]).toEqual([after, before]);
  });

  it('keeps a clip copied late on a 25-hour day inside yesterday', () => {
    const plan = parseSearchQuery('yesterday', new Date('2024-11-04T15:00:00.000Z'));
    expect(withinPlanDates('2024-11-04T04:30:00.000Z', plan)).toBe(true); // 23:30 standard time
    expect(withinPlanDates('2024-11-04T05:00:00.000Z', plan)).toBe(false); // today's midnight
  });

  it('takes the phrase that comes first in the table and leaves the other in the text', () => {
    const plan = parseSearchQuery('last week yesterday', NOW);
    expect(plan.chips).toEqual([{ kind: 'time', label: 'Yesterday', phrase: 'yesterday' }]);
    expect(plan.text).toBe('last week');
  });

  it('needs white space between the words of a phrase', () => {
    expect(parseSearchQuery('5 minutesago', NOW).structured).toBe(false);
  });
});

describe('parseSearchQuery', () => {
  const vocabulary: RecallVocabulary = {
    apps: ['Slack', 'Notes', 'Notes Pro', '  ', 'a.c'],
    devices: ['Work Laptop'],
    collections: [
      { id: 'col-recipes', name: 'Recipes' },
      { id: 'col-cpp', name: 'C++ (beta)' },
    ],
  };

  it('reads screenshots from yesterday as images of that day with no text', () => {
    const plan = literalSearchPlan('Screenshots from yesterday', { now: NOW });
    expect(plan).toEqual({
      text: '',
      semanticText: '',
      after: '2024-06-14T04:00:00.000Z',
      before: '2024-06-15T04:00:00.000Z',
      types: ['image'],
      structured: true,
      chips: [
        { kind: 'type', label: 'Images', phrase: 'screenshots' },
        { kind: 'time', label: 'Yesterday', phrase: 'yesterday' },
      ],
      intent: 'find',
      source: 'deterministic',
      confidence: 1,
    });
  });

  it('recognises an application from the vocabulary', () => {
    const plan = literalSearchPlan('notes from Slack', { now: NOW, vocabulary });
    expect(plan.sourceApp).toBe('Slack');
    expect(plan.text).toBe('notes');
    expect(plan.semanticText).toBe('notes from Slack');
    expect(plan.chips).toEqual([{ kind: 'app', label: 'From Slack', phrase: 'from slack', value: 'Slack' }]);
  });

  it('recognises only time and kind words without a vocabulary', () => {
    for (const given of [undefined, EMPTY_VOCABULARY]) {
      const plan = literalSearchPlan('notes from Slack', { now: NOW, vocabulary: given });
      expect(plan).toMatchObject({ text: 'notes from Slack', structured: false, chips: [], semanticText: 'notes from Slack' });
      expect(plan.sourceApp).toBeUndefined();
    }
  });

  it('prefers the longest name and orders chips kinds, app, device, collection, time', () => {
    const plan = parseSearchQuery('Links copied from Notes Pro saved on work laptop in recipes today', NOW, vocabulary);
    expect(plan).toMatchObject({
      text: '',
      types: ['link'],
      sourceApp: 'Notes Pro',
      deviceName: 'Work Laptop',
      collectionId: 'col-recipes',
    });
    expect(plan.chips).toEqual([
      { kind: 'type', label: 'Links', phrase: 'links' },
      { kind: 'app', label: 'From Notes Pro', phrase: 'copied from notes pro', value: 'Notes Pro' },
      { kind: 'device', label: 'From Work Laptop', phrase: 'saved on work laptop', value: 'Work Laptop' },
      { kind: 'collection', label: 'In Recipes', phrase: 'in recipes', value: 'col-recipes' },
      { kind: 'time', label: 'Today', phrase: 'today' },
    ]);
  });

  it('escapes names and matches one that ends in a symbol', () => {
    const plan = parseSearchQuery('templates in C++ (beta)', NOW, vocabulary);
    expect(plan.collectionId).toBe('col-cpp');
    expect(plan.chips).toEqual([{ kind: 'collection', label: 'In C++ (beta)', phrase: 'in c++ (beta)', value: 'col-cpp' }]);
    expect(plan.text).toBe('templates');
    // "a.c" is a name, not a pattern.
    expect(parseSearchQuery('from abc', NOW, vocabulary).structured).toBe(false);
    expect(parseSearchQuery('from a.c', NOW, vocabulary).sourceApp).toBe('a.c');
  });

  it('needs a name to end where a word ends', () => {
    expect(parseSearchQuery('from slacker', NOW, vocabulary).sourceApp).toBeUndefined();
    expect(parseSearchQuery('from slacké', NOW, vocabulary).sourceApp).toBeUndefined();
  });

  it('adds every kind named, in table order, each phrase once', () => {
    const plan = parseSearchQuery('email addresses and links', NOW);
    expect(plan.types).toEqual(['link', 'email']);
    expect(plan.chips.map((chip) => chip.phrase)).toEqual(['links', 'email addresses']);
    expect(plan.text).toBe('');
  });

  it('splits the remaining words, keeping + # . _ - and dropping stop words', () => {
    expect(parseSearchQuery('Find my C++ notes_v2.1, #Tag/x-y from yesterday', NOW).text).toBe('c++ notes_v2.1 #tag x-y');
  });

  it('keeps a query that names nothing as typed', () => {
    const plan = literalSearchPlan('  Kubernetes Config  ', { now: NOW, vocabulary });
    expect(plan).toEqual({
      text: 'Kubernetes Config',
      semanticText: 'Kubernetes Config',
      structured: false,
      chips: [],
      intent: 'find',
      source: 'deterministic',
      confidence: 1,
    });
  });
});

describe('removePlanPhrase', () => {
  it.each([
    ['Screenshots from Yesterday', 'yesterday', 'Screenshots from'],
    ['notes  FROM Slack   today', 'from slack', 'notes today'],
    ['yesterday yesterday', 'yesterday', 'yesterday'],
    ['  notes  ', 'yesterday', 'notes'],
    ['  notes  ', '', 'notes'],
    // "İ" lower-cases to two units; the match still maps back to the query.
    ['İstanbul trip from İzmir', 'from i̇zmir', 'İstanbul trip'],
  ])('%j without %j', (query, phrase, expected) => {
    expect(removePlanPhrase(query, phrase)).toBe(expected);
  });

  it('removes what a chip names from the query it came from', () => {
    const query = 'Links from yesterday';
    const chips = parseSearchQuery(query, NOW).chips;
    const rest = chips.reduce((text, chip) => removePlanPhrase(text, chip.phrase), query);
    expect(rest).toBe('from');
  });
});

describe('withinPlanDates', () => {
  const plan = { after: '2024-06-14T04:00:00.000Z', before: '2024-06-15T04:00:00.000Z' };
  it.each([
    ['2024-06-14T04:00:00.000Z', plan, true],
    ['2024-06-14T03:59:59.999Z', plan, false],
    ['2024-06-15T03:59:59.999Z', plan, true],
    ['2024-06-15T04:00:00.000Z', plan, false],
    ['1999-01-01T00:00:00.000Z', { before: plan.before }, true],
    ['2999-01-01T00:00:00.000Z', { after: plan.after }, true],
    ['2999-01-01T00:00:00.000Z', {}, true],
  ])('%s in %j is %s', (createdAt, bounds, expected) => {
    expect(withinPlanDates(createdAt, bounds)).toBe(expected);
  });
});
