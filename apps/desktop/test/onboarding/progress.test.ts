// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { OLDER_ONBOARDING_KEY, ONBOARDING_KEY, dismissOnboarding, readOnboardingState, setOnboardingStep } from '../../src/onboarding/progress.ts';
import { useOnboardingHost } from '../../src/onboarding/useOnboardingHost.ts';

afterEach(() => localStorage.clear());

const dismissedAt = (step: string) => ({ version: 2, dismissed: true, step });
const openAt = (step: string) => ({ version: 2, dismissed: false, step });

describe('stored progress', () => {
  it.each([
    ['nothing stored', {}, openAt('welcome')],
    ['a first run part-way', { [ONBOARDING_KEY]: JSON.stringify(openAt('models')) }, openAt('models')],
    ['a step that is not one of the five', { [ONBOARDING_KEY]: JSON.stringify(openAt('tour')) }, openAt('welcome')],
    ['dismissed only when exactly true', { [ONBOARDING_KEY]: '{"version":2,"dismissed":"yes","step":"how"}' }, openAt('how')],
    ['unreadable text', { [ONBOARDING_KEY]: '{"version":2,' }, openAt('welcome')],
    ['a record that is not an object', { [ONBOARDING_KEY]: 'null' }, openAt('welcome')],
    ['the current record wins over the older one', { [ONBOARDING_KEY]: JSON.stringify(openAt('how')), [OLDER_ONBOARDING_KEY]: '{"completed":true}' }, openAt('how')],
    ['an older record, unfinished, with a bad step', { [OLDER_ONBOARDING_KEY]: '{"completed":1,"step":"intro"}' }, openAt('welcome')],
    ['an unreadable older record', { [OLDER_ONBOARDING_KEY]: 'completed' }, openAt('welcome')],
  ])('%s', (_case, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readOnboardingState()).toEqual(expected);
  });

  it('carries a finished older record over once and leaves the older one in place', () => {
    localStorage.setItem(OLDER_ONBOARDING_KEY, '{"completed":true,"step":"how"}');
    expect(readOnboardingState()).toEqual(dismissedAt('how'));
    expect(localStorage.getItem(ONBOARDING_KEY)).toBe('{"version":2,"dismissed":true,"step":"how"}');
    expect(localStorage.getItem(OLDER_ONBOARDING_KEY)).toBe('{"completed":true,"step":"how"}');
  });

  it('writes its keys in order, and a storage that refuses neither stops nor throws', () => {
    setOnboardingStep('permissions');
    expect(localStorage.getItem(ONBOARDING_KEY)).toBe('{"version":2,"dismissed":false,"step":"permissions"}');
    dismissOnboarding();
    expect(localStorage.getItem(ONBOARDING_KEY)).toBe('{"version":2,"dismissed":true,"step":"pairing"}');

    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    };
    expect(readOnboardingState(refusing)).toEqual(openAt('welcome'));
    expect(() => setOnboardingStep('how', refusing)).not.toThrow();
    expect(readOnboardingState(null)).toEqual(openAt('welcome'));
  });
});

describe('the window as host of the flow', () => {
  it('shows nothing once an older record says the flow was finished', () => {
    localStorage.setItem(OLDER_ONBOARDING_KEY, '{"completed":true,"step":"how"}');
    const { result } = renderHook(() => useOnboardingHost(''));
    expect(result.current.shown).toBeNull();
    expect(JSON.parse(localStorage.getItem(ONBOARDING_KEY) ?? '')).toEqual(dismissedAt('how'));
  });

  it('resumes a first run where it was left, records each move and the end', () => {
    localStorage.setItem(ONBOARDING_KEY, JSON.stringify(openAt('permissions')));
    const { result } = renderHook(() => useOnboardingHost(''));
    expect(result.current.shown).toEqual({ initial: 'permissions', step: 'permissions', firstRun: true });
    act(() => result.current.stepChanged('models'));
    expect(JSON.parse(localStorage.getItem(ONBOARDING_KEY) ?? '')).toEqual(openAt('models'));
    act(() => result.current.done());
    expect(result.current.shown).toBeNull();
    expect(JSON.parse(localStorage.getItem(ONBOARDING_KEY) ?? '')).toEqual(dismissedAt('pairing'));
  });

  it('starts over at the welcome with onboarding=1, even after the flow was finished', () => {
    dismissOnboarding();
    const { result } = renderHook(() => useOnboardingHost('?onboarding=1'));
    expect(result.current.shown).toEqual({ initial: 'welcome', step: 'welcome', firstRun: true });
  });

  it('opens at one step on request and leaves the stored progress alone', () => {
    localStorage.setItem(ONBOARDING_KEY, JSON.stringify(dismissedAt('how')));
    const before = localStorage.getItem(ONBOARDING_KEY);
    const { result } = renderHook(() => useOnboardingHost(''));
    act(() => result.current.openAt('nowhere'));
    expect(result.current.shown).toBeNull();
    act(() => result.current.openAt('pairing'));
    expect(result.current.shown).toEqual({ initial: 'pairing', step: 'pairing', firstRun: false });
    act(() => result.current.stepChanged('pairing'));
    act(() => result.current.done());
    expect(result.current.shown).toBeNull();
    expect(localStorage.getItem(ONBOARDING_KEY)).toBe(before);
  });
});
