// The search box's plan: the literal plan of the query at once and, once typing pauses, the model's
// plan of that same query when the model gave one. Each new query aborts the model's run for the
// previous one. The plan goes to `clipRepo.search.query` and `mainSearchRoute` as their `plan` option.
import { useEffect, useMemo, useRef, useState } from 'react';
import { SearchPlanner } from '@vondo/core/ai/search-planner';
import type { PlanContext, SearchPlannerOptions } from '@vondo/core/ai/search-planner';
import { transformModel } from '@vondo/core/ai/transform-backend';
import { literalSearchPlan } from '@vondo/core/search/plan';
import type { SearchPlan } from '@vondo/core/search/plan';
import { clipRepo } from './clip-repo.ts';

export type PlanSource = Pick<SearchPlannerOptions, 'backend' | 'context'>;

/** This window's model and library vocabulary. */
export const windowPlanSource: PlanSource = {
  get backend() {
    return transformModel().localTransformBackend;
  },
  context: (): PlanContext => ({ now: new Date(), vocabulary: clipRepo().lists.recallVocabulary() }),
};

export function useSearchPlan(query: string, source: PlanSource = windowPlanSource): SearchPlan {
  const [modelPlan, setModelPlan] = useState<{ query: string; plan: SearchPlan } | null>(null);
  const planner = useRef<SearchPlanner | null>(null);
  useEffect(() => {
    const own = new SearchPlanner({
      backend: source.backend,
      context: () => source.context(),
      onPlan: (planned, plan) => setModelPlan({ query: planned, plan }),
    });
    planner.current = own;
    return () => {
      own.dispose();
      if (planner.current === own) planner.current = null;
    };
  }, [source]);
  useEffect(() => {
    planner.current?.plan(query);
  }, [query, source]);
  const literal = useMemo(() => literalSearchPlan(query, source.context()), [query, source]);
  return modelPlan !== null && modelPlan.query === query ? modelPlan.plan : literal;
}
