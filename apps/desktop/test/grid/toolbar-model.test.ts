import { describe, expect, it } from 'vitest';
import { literalSearchPlan } from '@vondo/core/search/plan';
import { chooseDate, chooseType, selectButton, suggestedGroups } from '../../src/grid/toolbar-model.ts';

const now = new Date(2026, 5, 15, 12);
const plan = (query: string) => literalSearchPlan(query, { now });

describe('toolbar choices', () => {
  it('replaces the time phrase and keeps the kind word', () => {
    const query = 'links today';
    expect(plan(query).chips.map((chip) => chip.label)).toEqual(['Links', 'Today']);
    expect(chooseDate(query, plan(query), { label: 'Yesterday', phrase: 'yesterday' })).toBe('links yesterday');
    // The checked date removes its own phrase; a query without one gains it.
    expect(chooseDate(query, plan(query), { label: 'Today', phrase: 'today' })).toBe('links');
    expect(chooseDate('notes', plan('notes'), { label: 'Last 7 days', phrase: 'last 7 days' })).toBe('notes last 7 days');
  });

  it('toggles a kind phrase in the query', () => {
    expect(chooseType('invoice', plan('invoice'), { label: 'Images', phrase: 'images' })).toBe('invoice images');
    expect(chooseType('invoice images', plan('invoice images'), { label: 'Images', phrase: 'images' })).toBe('invoice');
  });

  it.each([
    [3, true, false, 'Clear selection', 'Clear the selection'],
    [180, false, true, 'Select 180 loaded', 'Select the 180 clips loaded so far. Scroll to load the rest.'],
    [1, false, false, 'Select all 1', 'Select the 1 clip'],
    [7, false, false, 'Select all 7', 'Select all 7 clips'],
  ])('the select button over %i clips (all %s, more %s) reads %s', (count, all, more, text, name) => {
    expect(selectButton(count, all, more)).toEqual({ text, name });
  });

  it('suggests labels of two or more clips that name no collection', () => {
    const clips = [
      { id: 'a', labels: ['Travel', 'Receipts', 'Solo'] },
      { id: 'b', labels: ['Travel', 'receipts'] },
      { id: 'c', labels: ['Receipts', 'Travel'] },
    ];
    expect(suggestedGroups(clips, ['RECEIPTS'])).toEqual([{ label: 'Travel', clipIds: ['a', 'b', 'c'] }]);
  });
});
