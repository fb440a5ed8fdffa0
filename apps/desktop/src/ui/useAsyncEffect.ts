// An effect whose work finishes later: the work asks `live()` before it applies an answer, so an answer
// that arrives after the component went away, or after its inputs changed, is dropped.
import { useEffect } from 'react';
import type { DependencyList } from 'react';

/**
 * Runs `work` as an effect of `deps`. `live()` is true until the effect is cleaned up (the component
 * unmounts or a dependency changes); the cleanup `work` returns (listeners, timers, object URLs) runs
 * then too. Failures stay the work's own: a promise it starts handles its rejection as it would in a
 * plain effect, and an exception thrown while it runs propagates as from any effect.
 */
export function useAsyncEffect(work: (live: () => boolean) => void | (() => void), deps: DependencyList): void {
  useEffect(() => {
    let current = true;
    const cleanup = work(() => current);
    return () => {
      current = false;
      cleanup?.();
    };
    // The caller's list, checked where it is written (the lint knows this hook).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}
