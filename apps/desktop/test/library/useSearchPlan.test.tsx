// @vitest-environment jsdom
// The search box's plan: literal at once, the model's plan once typing pauses and only for the query
// it was made for, and the model's run for an earlier query aborted.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import type { TransformBackend } from '@vondo/core/ai/transform-backend';
import { literalSearchPlan } from '@vondo/core/search/plan';
import { useSearchPlan } from '../../src/library/useSearchPlan.ts';
import type { PlanSource } from '../../src/library/useSearchPlan.ts';

const NOW = new Date('2026-06-01T09:30:00.000Z');
const VOCABULARY = { apps: ['Slack'], devices: [], collections: [] };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it('shows the literal plan at once and the model plan of the current query after the pause', async () => {
  const signals: AbortSignal[] = [];
  const backend: Pick<TransformBackend, 'status' | 'transform'> = {
    status: async () => 'ready',
    transform: (query, _choice, signal) => {
      signals.push(signal!);
      return (async function* () {
        yield JSON.stringify({ text: query.split(' ')[0], semanticText: `about ${query}`, sourceApp: 'Slack' });
      })();
    },
  };
  const source: PlanSource = { backend, context: () => ({ now: NOW, vocabulary: VOCABULARY }) };
  const { result, rerender } = renderHook(({ query }) => useSearchPlan(query, source), { initialProps: { query: 'slack standup' } });
  expect(result.current).toEqual(literalSearchPlan('slack standup', { now: NOW, vocabulary: VOCABULARY }));

  await act(() => vi.advanceTimersByTimeAsync(350));
  expect(result.current).toMatchObject({ text: 'slack', semanticText: 'about slack standup', sourceApp: 'Slack', source: 'local-model' });

  rerender({ query: 'standup notes' });
  // The earlier query's plan is not shown for the new one; the planner waits for the pause again.
  expect(result.current).toEqual(literalSearchPlan('standup notes', { now: NOW, vocabulary: VOCABULARY }));
  await act(() => vi.advanceTimersByTimeAsync(100));
  rerender({ query: 'standup notes monday' });
  await act(() => vi.advanceTimersByTimeAsync(350));
  expect(signals).toHaveLength(2);
  expect(result.current).toMatchObject({ semanticText: 'about standup notes monday', source: 'local-model' });
  // Slack is not in this query: the model's app is dropped.
  expect(result.current.sourceApp).toBeUndefined();
});
