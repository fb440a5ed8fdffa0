// Performance marks and measures, named "vondo:" and a name. Where the page has no performance
// timeline they do nothing.

const PREFIX = 'vondo:';

function timeline(): Performance | undefined {
  return typeof performance !== 'undefined' && typeof performance.mark === 'function' ? performance : undefined;
}

export function perfMark(name: string): void {
  try {
    timeline()?.mark(PREFIX + name);
  } catch {
    // A timeline that refuses a mark is no reason to fail the caller.
  }
}

/**
 * Measures from the mark `start` to the mark `end` (or now) as "vondo:" + name; answers the duration
 * in milliseconds, or undefined when a mark is missing or there is no timeline.
 */
export function perfMeasure(name: string, start: string, end?: string): number | undefined {
  const perf = timeline();
  if (perf === undefined || typeof perf.measure !== 'function') return undefined;
  try {
    const measure = perf.measure(PREFIX + name, PREFIX + start, end === undefined ? undefined : PREFIX + end);
    return measure?.duration;
  } catch {
    return undefined;
  }
}

/** Watches for long tasks (their entries are not used); answers the function that stops watching. */
export function observeLongTasks(): () => void {
  if (typeof PerformanceObserver === 'undefined') return () => undefined;
  if (!(PerformanceObserver.supportedEntryTypes ?? []).includes('longtask')) return () => undefined;
  try {
    const observer = new PerformanceObserver(() => undefined);
    observer.observe({ type: 'longtask', buffered: false });
    return () => observer.disconnect();
  } catch {
    return () => undefined;
  }
}
