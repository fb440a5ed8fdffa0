// The run gate over a mocked back end and webview, failure categories and enrichment staleness.
import { describe, expect, it, vi } from 'vitest';
import { AiRunGate, classifyAiFailure, isEnrichmentStale } from '../../src/enrichment/run-gate.ts';
import type { GateNavigator } from '../../src/enrichment/run-gate.ts';
import { LINK_NONE_MODEL, OCR_EMPTY_MODEL } from '../../src/enrichment/library-enrichment.ts';
import { SETTINGS_DEFAULTS } from '../../src/settings/document.ts';
import type { InvokeCommand } from '../../src/transport/shell.ts';

const DAY = 86_400_000;
const NOW = Date.parse('2026-03-10T00:00:00.000Z');

function powerBackEnd(reading: unknown = { hasBattery: true, batteryPercent: 15, charging: false }) {
  return vi.fn<InvokeCommand>(async (command) => {
    if (command === 'ai_power_state') return reading;
    if (command === 'ai_thermal_state') return 'unknown';
    throw new Error(`${command} unexpected`);
  });
}

describe('AiRunGate', () => {
  it('reuses a power reading for 15 s: checks 10 s apart probe once, 16 s apart twice', async () => {
    for (const [gap, probes] of [
      [10_000, 1],
      [16_000, 2],
    ] as const) {
      let now = NOW;
      const invoke = powerBackEnd();
      const gate = new AiRunGate({ invoke, navigator: undefined, now: () => now });
      await gate.allowed(SETTINGS_DEFAULTS, false);
      now += gap;
      await gate.allowed(SETTINGS_DEFAULTS, false);
      expect(invoke.mock.calls.filter(([command]) => command === 'ai_power_state')).toHaveLength(probes);
    }
  });

  it('lets a burst of checks share one probe', async () => {
    const invoke = powerBackEnd();
    const gate = new AiRunGate({ invoke, navigator: undefined, now: () => NOW });
    await Promise.all(Array.from({ length: 50 }, () => gate.allowed(SETTINGS_DEFAULTS, false)));
    expect(invoke.mock.calls.filter(([command]) => command === 'ai_power_state')).toHaveLength(1);
  });

  it.each<[string, Partial<typeof SETTINGS_DEFAULTS>, GateNavigator | undefined, boolean, boolean]>([
    ['offline under wifi-only waits', { aiOnlyOnWifi: true }, { onLine: false }, false, false],
    ['no connection information while online runs under wifi-only', { aiOnlyOnWifi: true }, { onLine: true }, false, true],
    ['data saving counts as cellular', { aiOnlyOnWifi: true }, { connection: { type: 'wifi', saveData: true } }, false, false],
    ['ethernet passes wifi-only', { aiOnlyOnWifi: true }, { connection: { type: 'ethernet' } }, false, true],
    ['a battery under the minimum from the back end waits', { aiMinimumBatteryPercent: 20 }, undefined, false, false],
    ['only-while-idle waits without the idle flag', { aiOnlyWhileIdle: true }, undefined, false, false],
    ['only-while-idle runs with it', { aiOnlyWhileIdle: true }, undefined, true, true],
  ])('%s', async (_name, settings, navigator, idle, allowed) => {
    const gate = new AiRunGate({ invoke: powerBackEnd(), navigator, now: () => NOW });
    expect(await gate.allowed({ ...SETTINGS_DEFAULTS, aiMinimumBatteryPercent: 0, ...settings }, idle)).toBe(allowed);
  });

  it('leaves battery unobserved when the power probe fails, and asks again next time', async () => {
    const invoke = vi.fn<InvokeCommand>(async () => {
      throw new Error('probe failed');
    });
    const gate = new AiRunGate({ invoke, navigator: undefined, now: () => NOW });
    expect(await gate.allowed({ ...SETTINGS_DEFAULTS, aiOnlyWhileCharging: true }, false)).toBe(true);
    expect(await gate.desktopPowerState()).toBeUndefined();
    expect(invoke.mock.calls.filter(([command]) => command === 'ai_power_state')).toHaveLength(2);
  });
});

describe('classifyAiFailure', () => {
  it.each([
    ['The OCR model is not installed', 'model-missing'],
    ['model files unavailable right now', 'model-missing'],
    ['connection reset by peer', 'network'],
    ['Translation does not ship on Linux', 'unsupported'],
    ['could not decode the picture', 'invalid-content'],
    ['out of memory', 'resource-pressure'],
    ['something odd', 'provider-error'],
  ])('%s → %s', (message, category) => {
    expect(classifyAiFailure(new Error(message))).toBe(category);
  });
});

describe('isEnrichmentStale', () => {
  const at = (daysAgo: number) => new Date(NOW - daysAgo * DAY).toISOString();
  it.each([
    ['a link marker 6 days old is fresh', 'link', { clipId: 'l', model: LINK_NONE_MODEL, updatedAt: at(6) }, false, false],
    ['a link marker 7 days old is stale', 'link', { clipId: 'l', model: LINK_NONE_MODEL, updatedAt: at(7) }, false, true],
    ['a fresh link marker is stale when forced', 'link', { clipId: 'l', model: LINK_NONE_MODEL, updatedAt: at(0) }, true, true],
    ['a link with a preview is never stale', 'link', { clipId: 'l', model: 'm', updatedAt: at(30), link: { url: 'https://a.example/' } }, true, false],
    ['a picture with an empty-text marker is done', 'image', { clipId: 'p', model: OCR_EMPTY_MODEL, updatedAt: at(30) }, false, false],
    ['a clip without a record is stale', 'text', null, false, true],
  ] as const)('%s', (_name, type, record, force, stale) => {
    expect(isEnrichmentStale(type, record, NOW, force)).toBe(stale);
  });
});
