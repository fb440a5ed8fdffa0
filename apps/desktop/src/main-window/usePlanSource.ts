// The search plan's source in the main window: the window's model, and a vocabulary read from the
// listed clips' applications and devices and from the collections at the moment a query is planned.
import { useEffect, useMemo, useRef } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import { windowPlanSource } from '../library/useSearchPlan.ts';
import type { PlanSource } from '../library/useSearchPlan.ts';

interface NamedCollection {
  readonly id: string;
  readonly name: string;
}

const distinct = (values: readonly (string | undefined)[]) => [...new Set(values.map((value) => value?.trim() ?? '').filter((value) => value !== ''))].sort();

/** One source for the window's life: the lists it reads are the latest ones given. */
export function usePlanSource(clips: readonly ClipItem[], collections: readonly NamedCollection[]): PlanSource {
  const vocabulary = useRef({ clips, collections });
  useEffect(() => {
    vocabulary.current = { clips, collections };
  }, [clips, collections]);
  return useMemo<PlanSource>(
    () => ({
      get backend() {
        return windowPlanSource.backend;
      },
      context: () => {
        const { clips: listed, collections: named } = vocabulary.current;
        return {
          now: new Date(),
          vocabulary: {
            apps: distinct(listed.map((clip) => clip.sourceApp)),
            devices: distinct(listed.map((clip) => clip.deviceName)),
            collections: named.map((collection) => ({ id: collection.id, name: collection.name })),
          },
        };
      },
    }),
    [],
  );
}
