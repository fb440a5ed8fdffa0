import { afterEach, describe, expect, it, vi } from 'vitest';
import { clipActions, naturalCalendarDraft, openLinkTarget, primaryClipAction } from '../../src/actions/clip-actions.ts';
import { CODE_RUN_OUTSIDE_SHELL, isOpenableAddress, isRunnableLanguage, NOT_OPENABLE, NOT_RUNNABLE, openExternal, runCodeClip } from '../../src/actions/open.ts';

// A fixed zone, so the drafts' UTC times do not depend on the machine.
process.env.TZ = 'America/New_York';
// Wednesday 16 December 2026, 07:00 in New York.
const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const item = (fields: Partial<Parameters<typeof clipActions>[0]>) => ({ kind: 'text', preview: '', ...fields });
const query = (url: string) => Object.fromEntries(new URL(url).searchParams);

describe('calendar drafts from dates in words', () => {
  it('drafts one hour for "lunch next friday at noon"', () => {
    const [draft] = clipActions(item({ body: '  lunch next friday at noon ' }), { now: NOW });
    expect(draft).toMatchObject({ label: 'Create calendar draft', kind: 'calendar', requiresConfirmation: true });
    expect(draft!.url.startsWith('https://calendar.google.com/calendar/render?')).toBe(true);
    expect(query(draft!.url)).toEqual({
      action: 'TEMPLATE',
      text: 'Event from Vondo',
      dates: '20261225T170000Z/20261225T180000Z',
      details: 'Drafted from: lunch next friday at noon',
    });
    expect(draft!.preview).toMatch(/^Event from Vondo\nDec 25, 2026, 12:00\sPM\n\nSource: lunch next friday at noon$/u);
  });

  it('drafts a whole day when the hour is not certain, and keeps an end the text gives', () => {
    expect(query(naturalCalendarDraft('dentist on friday', { now: NOW })!.url).dates).toBe('20261218/20261219');
    expect(query(naturalCalendarDraft('call 3pm-5pm tomorrow', { now: NOW })!.url).dates).toBe('20261217T200000Z/20261217T220000Z');
  });

  it.each([
    ['no date at all', 'hello there'],
    ['a time without a day', 'at 5pm'],
    ['too long', `meet tomorrow at noon ${'x'.repeat(300)}`],
  ])('gives none for %s', (_name, text) => {
    expect(naturalCalendarDraft(text, { now: NOW })).toBeUndefined();
  });

  it.each([
    ['a concealed clip', item({ body: 'lunch tomorrow at noon', concealed: true, intentAction: 'search' })],
    ['a code clip', item({ kind: 'code', body: 'lunch tomorrow at noon' })],
    ['a snippet', item({ kind: 'template', body: 'lunch tomorrow at noon' })],
    ['an empty clip', item({ body: '   ' })],
  ])('%s gets no draft from words', (_name, subject) => {
    expect(clipActions(subject, { now: NOW }).filter((action) => action.kind === 'calendar' && action.url.includes('Event+from+Vondo'))).toEqual([]);
  });

  it('leaves a text with an ISO date to the ISO-date draft', () => {
    const actions = clipActions(item({ body: 'Standup 2026-12-18 tomorrow at noon' }), { now: NOW });
    expect(actions).toHaveLength(1);
    expect(query(actions[0]!.url).text).toBe('Standup tomorrow at noon');
  });
});

describe('actions of an item', () => {
  it('a concealed item has none at all', () => {
    const concealed = item({ kind: 'link', body: 'https://example.com', intentAction: 'open', concealed: true });
    expect(clipActions(concealed, { now: NOW })).toEqual([]);
    expect(primaryClipAction(concealed, { now: NOW })).toBeUndefined();
    expect(openLinkTarget(concealed)).toBeUndefined();
  });

  it('reads the older "url" kind as a link and falls back to the preview', () => {
    const actions = clipActions(item({ kind: 'url', preview: 'example.com/a', intentAction: 'open' }), { now: NOW });
    expect(actions.map((action) => [action.kind, action.url])).toEqual([['open', 'https://example.com/a']]);
  });

  it('puts the intent action first, then the carriers', () => {
    const actions = clipActions(item({ body: '1Z999AA10123456784', intentAction: 'search' }), { now: NOW });
    expect(actions.map((action) => action.label)).toEqual(['Track with UPS', 'Track with FedEx', 'Track with USPS']);
  });
});

describe('openLinkTarget', () => {
  it.each([
    ['link', 'example.com/docs and more words', 'https://example.com/docs'],
    ['url', 'HTTP://Example.com', 'http://example.com/'],
    ['link', 'ftp://example.com/x', undefined],
    ['link', 'javascript:alert(1)', undefined],
    ['link', 'https://', undefined],
    ['text', 'https://example.com', undefined],
  ])('%s %j opens %j', (kind, body, expected) => {
    expect(openLinkTarget(item({ kind, body }))).toBe(expected);
  });
});

describe('opening and running', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    ['https://example.com', true],
    ['http://example.com', true],
    ['mailto:a@example.com', true],
    ['tel:+15551234', true],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,x', false],
    ['not a url', false],
  ])('%s is openable: %s', (url, expected) => {
    expect(isOpenableAddress(url)).toBe(expected);
  });

  it('hands only allowed addresses to the shell opener', async () => {
    const invoke = vi.fn(async () => undefined);
    vi.stubGlobal('__VONDO_SHELL__', { label: 'main', invoke });
    await expect(openExternal('file:///etc/passwd')).rejects.toThrow(NOT_OPENABLE);
    await openExternal(' https://example.com ');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://example.com' }, undefined);
  });

  it.each([
    ['Shell', true],
    ['PYTHON', true],
    ['javascript', true],
    ['typescript', false],
    ['', false],
  ])('%j is runnable: %s', (language, expected) => {
    expect(isRunnableLanguage(language)).toBe(expected);
  });

  it('runs code only in the shell, and reports the back end\'s error', async () => {
    await expect(runCodeClip('echo hi', 'shell')).rejects.toThrow(CODE_RUN_OUTSIDE_SHELL);
    const invoke = vi.fn(async (_command: string, args: { code: string }) => {
      if (args.code === 'boom') throw 'run_code_confirmed is accepted only from the main window';
      return { exitCode: 0, stdout: 'hi\n', stderr: '', timedOut: false };
    });
    vi.stubGlobal('__VONDO_SHELL__', { label: 'main', invoke });
    await expect(runCodeClip('echo hi', 'Shell')).resolves.toEqual({ exitCode: 0, stdout: 'hi\n', stderr: '', timedOut: false });
    expect(invoke).toHaveBeenCalledWith('run_code_confirmed', { code: 'echo hi', language: 'Shell' }, undefined);
    await expect(runCodeClip('boom', 'python')).rejects.toThrow('accepted only from the main window');
    await expect(runCodeClip('x', 'ruby')).rejects.toThrow(NOT_RUNNABLE);
  });
});
