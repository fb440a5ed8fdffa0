// When background AI work may run now, and the small rules that AI work shares: the cached power
// reading, the category a failed job keeps instead of its error text, and which stored enrichments
// need computing again.
//
// The gate observes what the webview offers (battery interface, connection information) and falls
// back to the back end's power probe; anything nobody reports never blocks (see `checkRunConditions`).

import { checkRunConditions } from '../ai/run-conditions.ts';
import type { RunObservation, RunSettings } from '../ai/run-conditions.ts';
import type { ClipEnrichment } from '../storage/types.ts';
import type { InvokeCommand } from '../transport/shell.ts';
import type { ClipRecord } from '../records/types.ts';
import { needsEnrichment } from './library-enrichment.ts';

/** A power reading is reused for this long. */
export const POWER_CACHE_MS = 15_000;

export interface PowerState {
  readonly hasBattery: boolean;
  readonly batteryPercent: number | null;
  readonly charging: boolean;
}

/** The parts of the webview's `navigator` the gate reads; each may be missing. */
export interface GateNavigator {
  readonly onLine?: boolean;
  readonly connection?: { readonly type?: string; readonly saveData?: boolean };
  getBattery?(): Promise<{ readonly level: number; readonly charging: boolean }>;
}

export interface RunGateEnvironment {
  /** The shell's command call; absent outside the desktop shell. */
  readonly invoke?: InvokeCommand;
  readonly navigator?: GateNavigator;
  readonly now?: () => number;
}

function pageNavigator(): GateNavigator | undefined {
  return typeof navigator === 'undefined' ? undefined : (navigator as unknown as GateNavigator);
}

function readPowerState(reply: unknown): PowerState | undefined {
  if (typeof reply !== 'object' || reply === null) return undefined;
  const value = reply as Record<string, unknown>;
  return {
    hasBattery: value.hasBattery === true,
    batteryPercent: typeof value.batteryPercent === 'number' ? value.batteryPercent : null,
    charging: value.charging === true,
  };
}

/** The network as the run conditions see it, from the webview's connection information. */
export function observedNetwork(nav: GateNavigator | undefined): RunObservation['network'] {
  const connection = nav?.connection;
  if (connection?.saveData === true) return 'cellular';
  const type = connection?.type;
  if (typeof type === 'string' && type !== '') return type === 'wifi' || type === 'ethernet' ? type : 'cellular';
  return nav?.onLine === false ? 'none' : 'unknown';
}

/** One page's gate: it holds the power cache for the page's life. */
export class AiRunGate {
  readonly #env: RunGateEnvironment;
  #power: { readonly at: number; readonly reading: PowerState } | undefined;
  #probe: Promise<PowerState | undefined> | undefined;

  constructor(env: RunGateEnvironment = {}) {
    this.#env = env;
  }

  #now(): number {
    return (this.#env.now ?? Date.now)();
  }

  #navigator(): GateNavigator | undefined {
    return 'navigator' in this.#env ? this.#env.navigator : pageNavigator();
  }

  /**
   * The back end's power reading, at most one probe per 15 s; nothing outside the shell or on failure.
   * Checks that arrive while a probe is under way share it, so a burst of jobs probes once.
   */
  async desktopPowerState(): Promise<PowerState | undefined> {
    const { invoke } = this.#env;
    if (invoke === undefined) return undefined;
    const now = this.#now();
    if (this.#power !== undefined && now - this.#power.at < POWER_CACHE_MS) return this.#power.reading;
    this.#probe ??= (async () => {
      try {
        const reading = readPowerState(await invoke('ai_power_state', {}));
        if (reading !== undefined) this.#power = { at: now, reading };
        return reading;
      } catch {
        return undefined;
      } finally {
        this.#probe = undefined;
      }
    })();
    return this.#probe;
  }

  async #battery(): Promise<{ batteryPercent?: number; charging?: boolean }> {
    const nav = this.#navigator();
    if (typeof nav?.getBattery === 'function') {
      try {
        const battery = await nav.getBattery();
        return { batteryPercent: battery.level * 100, charging: battery.charging };
      } catch {
        // Fall through to the back end's reading.
      }
    }
    const power = await this.desktopPowerState();
    if (power === undefined || !power.hasBattery) return {};
    return { ...(power.batteryPercent === null ? {} : { batteryPercent: power.batteryPercent }), charging: power.charging };
  }

  async #thermal(): Promise<string> {
    const { invoke } = this.#env;
    if (invoke === undefined) return 'unknown';
    try {
      const reply = await invoke('ai_thermal_state', {});
      return typeof reply === 'string' && reply !== '' ? reply : 'unknown';
    } catch {
      return 'unknown';
    }
  }

  /** Whether background AI work may run now under the user's run conditions. */
  async allowed(settings: RunSettings, idle: boolean): Promise<boolean> {
    const battery = await this.#battery();
    const observation: RunObservation = {
      ...battery,
      network: observedNetwork(this.#navigator()),
      idle,
      thermal: await this.#thermal(),
    };
    return checkRunConditions(settings, observation).allowed;
  }
}

// ---------------------------------------------------------------------------------------------
// Failures and staleness

export type AiFailureCategory = 'model-missing' | 'network' | 'unsupported' | 'invalid-content' | 'resource-pressure' | 'provider-error';

const FAILURE_RULES: readonly (readonly [AiFailureCategory, RegExp])[] = [
  ['model-missing', /missing|not installed|model.*unavailable/su],
  ['network', /network|fetch|offline|dns|connection/u],
  ['unsupported', /unsupported|does not ship|not wired/u],
  ['invalid-content', /decode|invalid|empty|format/u],
  ['resource-pressure', /memory|thermal|battery|resource/u],
];

/** The category a failed job keeps, from the error's lower-cased message (first rule that matches). */
export function classifyAiFailure(error: unknown): AiFailureCategory {
  const message = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return FAILURE_RULES.find(([, test]) => test.test(message))?.[0] ?? 'provider-error';
}

/**
 * Whether a clip needs enrichment: a picture or any other kind only when it has no record (an
 * "ocr:empty" marker counts as done); a link until it has a preview, a "link:none" marker going stale
 * after 7 days (or at once, with `force` or an unreadable time).
 */
export function isEnrichmentStale(type: string, enrichment: ClipEnrichment | null | undefined, nowMs: number, force = false): boolean {
  if (force && type === 'link' && enrichment?.link === undefined) return true;
  return needsEnrichment({ type: type as ClipRecord['type'] }, enrichment, nowMs);
}
