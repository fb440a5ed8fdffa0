// Running derived-data statements whose failure must not fail the operation around them.

/** Runs the action and ignores its failure (index upkeep never fails a write). */
export async function ignoring(action: () => Promise<unknown>): Promise<void> {
  try {
    await action();
  } catch {
    // ignored
  }
}

/** The action's value, or the fallback when it fails. */
export async function orElse<T>(action: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await action();
  } catch {
    return fallback;
  }
}
