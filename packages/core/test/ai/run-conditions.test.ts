// When background AI work may run (only an observed violation blocks), and the title, collections and
// expiry suggested for a clip.
import { describe, expect, it } from 'vitest';
import { checkRunConditions, NOTHING_OBSERVED, suggestClipExtras } from '../../src/ai/run-conditions.ts';
import type { RunObservation, RunSettings } from '../../src/ai/run-conditions.ts';
import { AiRunGate } from '../../src/enrichment/run-gate.ts';
import type { ClipRecord } from '../../src/records/types.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';

const NONE: RunSettings = {
  aiOnlyOnWifi: false,
  aiOnlyWhileCharging: false,
  aiMinimumBatteryPercent: 0,
  aiOnlyWhileIdle: false,
  aiPauseOnThermalPressure: false,
};
const ALL: RunSettings = {
  aiOnlyOnWifi: true,
  aiOnlyWhileCharging: true,
  aiMinimumBatteryPercent: 30,
  aiOnlyWhileIdle: true,
  aiPauseOnThermalPressure: true,
};

describe('checkRunConditions', () => {
  // [case, settings, observation, allowed, blockedBy, unobserved]
  it.each<[string, RunSettings, RunObservation, boolean, string[], string[]]>([
    ['charging asked, no battery information', { ...NONE, aiOnlyWhileCharging: true }, NOTHING_OBSERVED, true, [], ['charging']],
    ['every restriction, nothing observed', ALL, NOTHING_OBSERVED, true, [], ['wifi', 'charging', 'battery', 'idle', 'thermal']],
    [
      'every restriction violated, in the order checked',
      ALL,
      { network: 'cellular', charging: false, batteryPercent: 12, idle: false, thermal: 'critical' },
      false,
      ['wifi', 'charging', 'battery', 'idle', 'thermal'],
      [],
    ],
    ['every restriction met', ALL, { network: 'ethernet', charging: true, batteryPercent: 80, idle: true, thermal: 'fair' }, true, [], []],
    ['offline blocks Wi-Fi only work', { ...NONE, aiOnlyOnWifi: true }, { network: 'none', thermal: 'unknown' }, false, ['wifi'], []],
    ['a low battery that charges does not block', { ...NONE, aiMinimumBatteryPercent: 30 }, { network: 'wifi', batteryPercent: 5, charging: true, thermal: 'unknown' }, true, [], []],
    ['a low battery, charging unknown, blocks', { ...NONE, aiMinimumBatteryPercent: 30 }, { network: 'wifi', batteryPercent: 29, thermal: 'unknown' }, false, ['battery'], []],
    ['a battery at the minimum runs', { ...NONE, aiMinimumBatteryPercent: 30 }, { network: 'wifi', batteryPercent: 30, thermal: 'unknown' }, true, [], []],
    ['serious thermal pressure pauses', { ...NONE, aiPauseOnThermalPressure: true }, { network: 'wifi', thermal: 'serious' }, false, ['thermal'], []],
    ['restrictions not asked for are not checked', NONE, { network: 'none', charging: false, batteryPercent: 1, idle: false, thermal: 'critical' }, true, [], []],
  ])('%s', (_case, settings, observation, allowed, blockedBy, unobserved) => {
    expect(checkRunConditions(settings, observation)).toEqual({ allowed, blockedBy, unobserved });
  });

  it('lets enrichment run under restrictions that nothing observes yet', async () => {
    const gate = new AiRunGate({ navigator: undefined });
    expect(await gate.allowed({ ...SETTINGS_DEFAULTS, aiOnlyOnWifi: true, aiOnlyWhileCharging: true, aiOnlyWhileIdle: true }, true)).toBe(true);
  });
});

describe('suggestClipExtras', () => {
  const NOW = new Date('2026-05-01T12:00:00.000Z');
  const clip = (overrides: Partial<ClipRecord> = {}) =>
    ({ type: 'text', title: 'Untitled', sensitive: false, meta: {}, ...overrides }) as Pick<ClipRecord, 'type' | 'title' | 'sensitive' | 'expiresAt' | 'meta'>;
  const options = { existingCollections: [{ name: 'Travel' }], now: NOW };
  const longText = `Hi.\nThe quarterly planning meeting moved to Thursday afternoon in room four! ${'Details follow below. '.repeat(12)}`;

  it('gives a tracking clip without an expiry one 30 days ahead', () => {
    expect(suggestClipExtras(clip({ type: 'tracking' }), '1Z999AA10123456784', null, options)).toEqual({
      collections: [],
      expiry: { label: 'Tracking update', at: '2026-05-31T12:00:00.000Z' },
    });
    expect(suggestClipExtras(clip({ type: 'tracking', expiresAt: '2026-06-01T00:00:00.000Z' }), '1Z999AA10123456784', null, options).expiry).toBeUndefined();
  });

  it.each([
    ['a magic link by its reason', { sensitive: true, meta: { sensitiveReason: 'magic-link' } }, 'https://example.com/t/abc', 'Short-lived access link', '2026-05-01T13:00:00.000Z'],
    ['a sign-in link by its words', {}, 'Your Sign-in link: https://example.com/t/abc', 'Short-lived access link', '2026-05-01T13:00:00.000Z'],
    ['a temporary password by its title', { title: 'Temporary password for VPN' }, 'Xk2!pp', 'Temporary credential', '2026-05-02T12:00:00.000Z'],
    ['a parcel by its words', {}, 'Good news: parcel shipped today', 'Tracking update', '2026-05-31T12:00:00.000Z'],
  ])('suggests an expiry for %s', (_case, overrides, text, label, at) => {
    expect(suggestClipExtras(clip(overrides as Partial<ClipRecord>), text, null, options).expiry).toEqual({ label, at });
  });

  it('titles a long text by its first sentence of 12 characters or more, cut at 72', () => {
    expect(suggestClipExtras(clip(), longText, null, options).title).toBe(
      'The quarterly planning meeting moved to Thursday afternoon in room four!',
    );
    const runOn = `${'word '.repeat(20)}end. ${'x'.repeat(200)}`;
    expect(suggestClipExtras(clip(), runOn, null, options).title).toBe(`${'word '.repeat(13)}word…`);
    expect(suggestClipExtras(clip(), longText.slice(0, 239), null, options).title).toBeUndefined();
    expect(suggestClipExtras(clip({ title: 'The quarterly planning meeting moved to Thursday afternoon in room four!' }), longText, null, options).title).toBeUndefined();
    expect(suggestClipExtras(clip({ sensitive: true }), longText, null, options).title).toBeUndefined();
  });

  it('offers up to three labels that are no collection yet, when the classifier was sure enough', () => {
    const labels = ['travel', 'Receipts', 'Work', 'Finance', 'Tax'];
    expect(suggestClipExtras(clip(), 'x', { labels, classificationConfidence: 0.2 }, options).collections).toEqual(['Receipts', 'Work', 'Finance']);
    expect(suggestClipExtras(clip(), 'x', { labels }, options).collections).toEqual(['Receipts', 'Work', 'Finance']);
    expect(suggestClipExtras(clip(), 'x', { labels, classificationConfidence: 0.19 }, options).collections).toEqual([]);
    expect(suggestClipExtras(clip({ sensitive: true }), 'x', { labels }, options).collections).toEqual([]);
  });
});
