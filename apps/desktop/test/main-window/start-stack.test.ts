import { describe, expect, it } from 'vitest';
import { startStackAlert } from '../../src/main-window/start-stack.ts';

describe('the stack shortcut on the HUD', () => {
  it.each([
    { answer: null, count: 0, alert: { kind: 'info', title: 'The paste stack is empty', detail: 'Add clips to it before starting a run.', icon: 'blocked' } },
    { answer: 'started', count: 1, alert: { kind: 'saved', title: 'Sequential paste is on', detail: '1 clip. Each paste puts in the next one.' } },
    { answer: 'started', count: 3, alert: { kind: 'saved', title: 'Sequential paste is on', detail: '3 clips. Each paste puts in the next one.' } },
    { answer: 'unavailable', count: 2, alert: { kind: 'error', title: 'Sequential paste couldn’t start', detail: 'Another app is holding the paste shortcut.', icon: 'warning' } },
    { answer: 'pictures', count: 2, alert: { kind: 'info', title: 'Sequential paste couldn’t start', detail: 'Sequential paste types text, and this stack holds a picture. Remove it, or paste it on its own.', icon: 'blocked' } },
    { answer: 'missing', count: 2, alert: { kind: 'error', title: 'Sequential paste couldn’t start', detail: 'A secret in the stack hasn’t reached this device yet. Remove it, or wait for it to sync.', icon: 'warning' } },
    { answer: 'failed', count: 2, alert: { kind: 'error', title: 'Sequential paste couldn’t start', icon: 'warning' } },
    { answer: 'cancelled', count: 2, alert: null },
  ] as const)('$answer with $count queued', ({ answer, count, alert }) => {
    expect(startStackAlert(answer, count)).toEqual(alert);
  });
});
