import { afterEach, describe, expect, it, vi } from 'vitest';
import { classifyError, errorCategoryMessage, failureReason } from '../../src/log/categories.ts';
import { makeLogger, supportLine } from '../../src/log/log.ts';
import type { LogEntry } from '../../src/log/log.ts';
import { REDACTED, redactFields } from '../../src/log/redact.ts';

const AT = '2025-03-01T10:00:00.123Z';
const entries: LogEntry[] = [];
const log = makeLogger((entry) => entries.push(entry), () => AT);

afterEach(() => {
  entries.length = 0;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.resetModules();
});

describe('redaction by field name', () => {
  it.each([
    ['clipContent', { nested: 'anything' }, true],
    ['apiKey', 42, true],
    ['lastMessage', 'hello', true],
    ['URL', 'https://example.com', true],
    ['queryText', 'plain', true],
    ['clipText', 'plain words', false],
    ['relayUrl', 'wss://relay.example', false],
    ['relayHost', 'relay.example', false],
    ['count', 3, false],
  ])('%s redacted: %s', (name, value, redacted) => {
    expect(redactFields({ [name]: value })[name]).toEqual(redacted ? REDACTED : value);
  });
});

describe('redaction by value', () => {
  it.each([
    ['code 123456 sent', true],
    ['123456', true],
    ['1234567', false],
    ['12345', false],
    ['v123456', false],
    ['Bearer abc.def', true],
    ['bearer\tTOKEN', true],
    ['the bearer', false],
    ['bearer ', false],
    ['key sk-live_Ab12-xyz in it', true],
    ['task-list', false],
    ['ordinary words', false],
  ])('%j redacted: %s', (value, redacted) => {
    expect(redactFields({ note: value }).note).toBe(redacted ? REDACTED : value);
  });

  it('walks arrays element by element and objects by their own names', () => {
    expect(
      redactFields({
        codes: ['plain', '654321', 'also plain'],
        nested: { depth: [{ token: 'x', label: 'ok' }, 7] },
      }),
    ).toEqual({
      codes: ['plain', REDACTED, 'also plain'],
      nested: { depth: [{ token: REDACTED, label: 'ok' }, 7] },
    });
  });
});

describe('entries', () => {
  it('carries the category of an accompanying error in the entry and its fields', () => {
    const entry = log('warn', 'blobs.rekey.failed', { count: 2 }, new Error('database is locked'));
    expect(entry).toEqual({
      at: AT,
      level: 'warn',
      event: 'blobs.rekey.failed',
      category: 'storage',
      fields: { count: 2, errorCategory: 'storage' },
    });
    expect(log('warn', 'capture.failed', {}, 'storage failure: disk full (database or disk is full)').fields).toEqual({
      errorCategory: 'storage',
      errorReason: 'disk full',
    });
    expect(log('info', 'plain').category).toBeUndefined();
    expect('category' in log('info', 'plain')).toBe(false);
  });

  it('redacts before the sink sees the entry', () => {
    log('info', 'x', { password: 'hunter2', code: '000111' });
    expect(entries[0]!.fields).toEqual({ password: REDACTED, code: REDACTED });
  });
});

describe('support lines', () => {
  it('drops identifiers but keeps peers, relay names stay in the entry', () => {
    const entry = log('error', 'sync.remote_refresh.failed', {
      clipId: 'c1',
      deviceId: 'd1',
      id: 'x',
      peer_id: 'p',
      origin: 'main',
      Path: '/tmp',
      relayUrl: 'wss://relay.example',
      peers: ['a', 'b'],
      nested: { deviceId: 'd2', count: 1 },
      count: 3,
    });
    expect(entry.fields.clipId).toBe('c1');
    expect(entry.fields.relayUrl).toBe('wss://relay.example');
    const line = supportLine(entry);
    const json = JSON.parse(line.slice(line.indexOf(' fields=') + 8));
    expect(json).toEqual({
      at: AT,
      level: 'error',
      clipId: REDACTED,
      deviceId: REDACTED,
      id: REDACTED,
      peer_id: REDACTED,
      origin: REDACTED,
      Path: REDACTED,
      relayUrl: REDACTED,
      peers: ['a', 'b'],
      nested: { deviceId: REDACTED, count: 1 },
      count: 3,
    });
    expect(line.startsWith(`[vondo:ts ${Date.parse(AT)}] sync.remote_refresh.failed fields=`)).toBe(true);
  });

  it('puts the category after the level and flattens the event onto one line', () => {
    const entry: LogEntry = { at: 'not a time', level: 'error', event: 'a\nb\rc', category: 'network', fields: { n: 1 } };
    expect(supportLine(entry)).toBe('[vondo:ts 0] a_b_c fields={"at":"not a time","level":"error","category":"network","n":1}');
  });
});

describe('error categories', () => {
  it.each([
    [new Error('Database is LOCKED'), 'storage'],
    [new Error('relay time-out'), 'network'],
    ['request timeout', 'network'],
    [new Error('clock skew too large'), 'sync'],
    [new Error('Permission denied'), 'permission'],
    [new Error('missing key for group'), 'encryption'],
    [new Error('bad environment'), 'configuration'],
    [new Error('something odd'), 'unknown'],
    [{ toString: (): string => 'quota exceeded' }, 'storage'],
  ])('%s is %s', (error, category) => {
    expect(classifyError(error)).toBe(category);
  });

  // The back end's texts for a full disk, SQLite's, the system's; the reason is a fixed phrase.
  it.each([
    ['storage failure: disk full (database or disk is full)', 'storage', 'disk full'],
    ['storage failure: disk full (Unable to write blob: No space left on device (os error 28))', 'storage', 'disk full'],
    [new Error('database or disk is full'), 'storage', 'disk full'],
    [new Error('Disk quota exceeded'), 'storage', 'disk full'],
    ['write failed: ENOSPC', 'unknown', 'disk full'],
    [new Error('database is locked'), 'storage', undefined],
    [new Error('statement not allowed: ATTACH'), 'permission', undefined],
  ])('%s is %s with the reason %s', (error, category, reason) => {
    expect(classifyError(error)).toBe(category);
    expect(failureReason(error)).toBe(reason);
  });

  it('answers the unknown sentence for anything that is not a category', () => {
    expect(errorCategoryMessage('storage')).toBe('Vondo could not read or save local data. Open Diagnostics before retrying.');
    expect(errorCategoryMessage('bogus')).toBe(
      'Vondo could not complete that operation. No clipboard content was included in the error report.',
    );
  });
});

describe('the window log', () => {
  it('keeps the newest 750 entries and hands out copies', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const { logDebug, recentLogEntries } = await import('../../src/log/log.ts');
    for (let i = 0; i < 751; i += 1) logDebug('tick', { i });
    const recent = recentLogEntries();
    expect(recent).toHaveLength(750);
    expect(recent[0]!.fields.i).toBe(1);
    (recent[0]!.fields as Record<string, unknown>).i = 'changed';
    expect(recentLogEntries()[0]!.fields.i).toBe(1);
  });

  it('prints with the prefix through the channel of the level', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { logError } = await import('../../src/log/log.ts');
    logError('presence.listen.failed', { count: 1 });
    expect(error).toHaveBeenCalledWith('[vondo] presence.listen.failed', expect.objectContaining({ count: 1 }));
  });

  it('forwards errors and capture steps to the back end only inside the shell, ignoring failures', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { logCapture, logCaptureEvent, logError } = await import('../../src/log/log.ts');
    logError('outside', {});
    logCaptureEvent('outside', {});

    const invoke = vi.fn().mockRejectedValue('the back end is busy');
    vi.stubGlobal('__VONDO_SHELL__', { label: 'main', invoke });
    logError('db.failed', { clipId: 'c1' }, new Error('sqlite busy'));
    logCapture('capture.step', { secretValue: 's', n: 2 });
    logCaptureEvent('decided', { n: 3 }, new TypeError('x'));
    await Promise.resolve();

    expect(invoke).toHaveBeenCalledTimes(3);
    const [supportCall, captureCall, eventCall] = invoke.mock.calls;
    expect(supportCall![0]).toBe('record_support_line');
    expect(supportCall![1].line).toMatch(/^\[vondo:ts \d+\] db\.failed fields=\{"at":"[^"]+","level":"error","category":"storage","clipId":"\[REDACTED\]","errorCategory":"storage"\}$/);
    expect(captureCall!.slice(0, 2)).toEqual([
      'log_capture_debug',
      { event: 'capture.step', fields: { at: expect.any(String), level: 'debug', secretValue: REDACTED, n: 2 } },
    ]);
    expect(eventCall![1]).toMatchObject({
      event: 'capture.decided',
      fields: { level: 'warn', surface: 'unknown', n: 3, errorName: 'TypeError', errorCategory: 'unknown' },
    });
  });
});
