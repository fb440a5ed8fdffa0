// The first-run flow's steps and its stored progress. Progress lives in the page's local storage so
// that the flow resumes after a restart and stays away once finished or skipped. An older record
// (`vondo.onboarding.v1`) is carried over once into the current one; it is left where it is.

export const ONBOARDING_STEPS = ['welcome', 'how', 'permissions', 'models', 'pairing'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export const ONBOARDING_KEY = 'vondo.onboarding.v2';
export const OLDER_ONBOARDING_KEY = 'vondo.onboarding.v1';

export interface OnboardingState {
  readonly version: 2;
  /** The flow was finished or skipped. */
  readonly dismissed: boolean;
  readonly step: OnboardingStep;
}

/** The part of `Storage` the progress needs. */
export type ProgressArea = Pick<Storage, 'getItem' | 'setItem'>;

export const isOnboardingStep = (value: unknown): value is OnboardingStep =>
  typeof value === 'string' && (ONBOARDING_STEPS as readonly string[]).includes(value);

const stateOf = (dismissed: boolean, step: OnboardingStep): OnboardingState => ({ version: 2, dismissed, step });

const DEFAULT_STATE = stateOf(false, 'welcome');

function pageArea(): ProgressArea | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** Writes the record; a storage that refuses is ignored (the flow goes on, it just won't resume). */
function store(state: OnboardingState, area: ProgressArea | null): void {
  try {
    area?.setItem(ONBOARDING_KEY, JSON.stringify(state));
  } catch {
    // Private mode, a full quota or no storage at all: the flow goes on without resuming.
  }
}

function fieldsOf(text: string): Record<string, unknown> {
  const parsed: unknown = JSON.parse(text);
  return typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {};
}

/** The stored progress, carried over from the older record where only that exists; the default when unreadable. */
export function readOnboardingState(area: ProgressArea | null = pageArea()): OnboardingState {
  if (area === null) return DEFAULT_STATE;
  try {
    const current = area.getItem(ONBOARDING_KEY);
    if (current !== null) {
      const fields = fieldsOf(current);
      return stateOf(fields.dismissed === true, isOnboardingStep(fields.step) ? fields.step : 'welcome');
    }
    const older = area.getItem(OLDER_ONBOARDING_KEY);
    if (older === null) return DEFAULT_STATE;
    const fields = fieldsOf(older);
    const carried = stateOf(fields.completed === true, isOnboardingStep(fields.step) ? fields.step : 'welcome');
    store(carried, area);
    return carried;
  } catch {
    return DEFAULT_STATE;
  }
}

/** Records the step a first run has reached. */
export function setOnboardingStep(step: OnboardingStep, area: ProgressArea | null = pageArea()): void {
  store(stateOf(false, step), area);
}

/** Records that the flow was finished or skipped, for good. */
export function dismissOnboarding(area: ProgressArea | null = pageArea()): void {
  store(stateOf(true, 'pairing'), area);
}
