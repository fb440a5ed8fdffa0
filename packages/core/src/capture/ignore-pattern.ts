// The user's "pattern" ignore rules: regular expressions over a copied text. A pattern runs on every
// capture, so it must never be able to stall one: patterns are restricted when added, and matching
// runs on a linear-time engine (RE2's automaton, no backtracking), so even a pattern that slipped
// past the checks (an old stored rule, a nested repeated group) cannot take exponential time. The
// engine is a large module that only pattern rules need: it is loaded when one is first added or
// checked (`loadIgnorePatternEngine`), not with the window.

import type { RE2JS } from 're2js';

export const IGNORE_PATTERN_MAX_LENGTH = 256;
/** Only the start of a clip is searched. */
export const IGNORE_PATTERN_MAX_INPUT = 65_536;

export const PATTERN_LENGTH_MESSAGE = 'Ignore patterns must contain 1 to 256 characters.';
export const PATTERN_LOOKAROUND_MESSAGE = 'Backreferences and lookarounds are not supported in ignore patterns.';
export const PATTERN_QUANTIFIED_GROUP_MESSAGE = 'Quantified groups are not supported in ignore patterns.';

export class IgnorePatternError extends Error {
  override readonly name = 'IgnorePatternError';
}

/** Thrown when a pattern is compiled before the engine was loaded: never taken for "no match". */
export class IgnorePatternEngineUnloaded extends Error {
  override readonly name = 'IgnorePatternEngineUnloaded';
  constructor() {
    super('The ignore patterns were checked before their engine was loaded.');
  }
}

let engine: typeof RE2JS | undefined;
let loading: Promise<void> | undefined;

/** Loads the linear-time engine (once); a failed load is tried again by the next call. */
export function loadIgnorePatternEngine(): Promise<void> {
  if (engine !== undefined) return Promise.resolve();
  loading ??= import('re2js').then(
    (module) => {
      engine = module.RE2JS;
    },
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

const BACKREFERENCE_OR_LOOKAROUND = /\\[1-9]|\\k<|\(\?=|\(\?!|\(\?</;
const QUANTIFIED_GROUP = /\([^)]*\)[+*{?]/;

/** Compiles for the linear-time engine; throws the engine's message when it cannot run the pattern. */
function compileLinear(pattern: string): RE2JS {
  if (engine === undefined) throw new IgnorePatternEngineUnloaded();
  return engine.compile(engine.translateRegExp(pattern));
}

/**
 * Throws an `IgnorePatternError` when the pattern may not be used: empty or too long,
 * backreferences, lookarounds or named groups, a quantified group, or a pattern that does not
 * compile (as a JavaScript regular expression, and for the linear-time engine that runs it).
 * Throws `IgnorePatternEngineUnloaded` before `loadIgnorePatternEngine` has settled.
 */
export function validateIgnorePattern(pattern: string): void {
  if (pattern.length < 1 || pattern.length > IGNORE_PATTERN_MAX_LENGTH) {
    throw new IgnorePatternError(PATTERN_LENGTH_MESSAGE);
  }
  if (BACKREFERENCE_OR_LOOKAROUND.test(pattern)) throw new IgnorePatternError(PATTERN_LOOKAROUND_MESSAGE);
  if (QUANTIFIED_GROUP.test(pattern)) throw new IgnorePatternError(PATTERN_QUANTIFIED_GROUP_MESSAGE);
  try {
    new RegExp(pattern);
    compileLinear(pattern);
  } catch (error) {
    if (error instanceof IgnorePatternEngineUnloaded) throw error;
    throw new IgnorePatternError(error instanceof Error ? error.message : String(error));
  }
}

// Compiled patterns by source: rules are few and run on every capture. Bounded so that a user who
// edits many patterns cannot grow it without end.
const compiled = new Map<string, RE2JS>();
const COMPILED_LIMIT = 64;

function compiledPattern(pattern: string): RE2JS {
  let re = compiled.get(pattern);
  if (re === undefined) {
    validateIgnorePattern(pattern);
    re = compileLinear(pattern);
    if (compiled.size >= COMPILED_LIMIT) compiled.delete(compiled.keys().next().value as string);
    compiled.set(pattern, re);
  }
  return re;
}

/**
 * Whether the pattern (case-sensitive, not anchored) occurs in the first 65,536 characters of the
 * text. Throws like `validateIgnorePattern` for a pattern that may not be used.
 */
export function matchesIgnorePattern(pattern: string, text: string): boolean {
  return compiledPattern(pattern).test(text.slice(0, IGNORE_PATTERN_MAX_INPUT));
}
