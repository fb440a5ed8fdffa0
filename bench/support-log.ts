// The support log's text as the Support tab writes it: 10,000 log lines (redacted support lines of
// generated entries, split between this window's, the back end's and the other windows' sections, a
// tenth of the other windows' lines repeating this window's) joined with the diagnostics; the median
// of 20 runs, target 100 ms. Also the round trip of the back end's two line lists. One JSON line.
//
// Run from a page inside the shell (`vondo_bench_in_shell BUILD/page-tests support-log`).
import { supportLine } from '../packages/core/src/log/log.ts';
import type { LogEntry } from '../packages/core/src/log/log.ts';
import { IDLE_CAPTURE_STATE } from '../packages/core/src/platform/bridge.ts';
import { SETTINGS_DEFAULTS } from '../packages/core/src/settings/document.ts';
import { buildDiagnostics, collectSupportLogs, formatSupportLog } from '../apps/desktop/src/settings/support/support-log.ts';

type Invoke = (command: string, args: unknown) => Promise<unknown>;

const LINES = 10_000;
const RUNS = 20;
const TARGET_MS = 100;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function entry(index: number): LogEntry {
  return {
    at: new Date(Date.UTC(2026, 0, 1) + index * 1000).toISOString(),
    level: index % 7 === 0 ? 'error' : 'warn',
    event: `bench.step.${index % 40}`,
    fields: { clipId: `clip-${index}`, count: index, reason: 'timeout', path: '/home/user/file.txt', nested: { url: 'https://example.com' } },
  };
}

export async function runSupportLogBench(invoke: Invoke, options: { readonly print: (line: string) => void }): Promise<void> {
  const renderer = Array.from({ length: LINES / 2 }, (_, index) => supportLine(entry(index)));
  const native = Array.from({ length: LINES / 4 }, (_, index) => `[vondo:setup ${index}] phase=${index % 9} done`);
  const others = Array.from({ length: LINES / 4 }, (_, index) => (index % 10 === 0 ? renderer[index]! : supportLine(entry(LINES + index))));
  const times: number[] = [];
  let bytes = 0;
  for (let run = 0; run < RUNS; run += 1) {
    const started = performance.now();
    const text = formatSupportLog(
      buildDiagnostics({
        createdAt: new Date(),
        version: 'bench',
        packaged: true,
        platform: 'linux',
        language: 'en',
        userAgent: navigator.userAgent,
        counts: { clips: 100_000, collections: 12, trash: 40, stack: 0 },
        storageBytes: 1 << 30,
        settings: SETTINGS_DEFAULTS,
        capture: IDLE_CAPTURE_STATE,
        syncStatus: 'online',
        lastSyncedAt: null,
        devices: [],
        syncDiagnostics: null,
        capabilities: { tier: 'full', guidance: [] },
        logs: collectSupportLogs(renderer, native, others),
      }),
    );
    times.push(performance.now() - started);
    bytes = text.length;
  }
  const fetched = performance.now();
  await Promise.all([invoke('diagnostic_log_lines', {}), invoke('support_log_lines', {})]);
  const fetchMs = performance.now() - fetched;
  const formatMs = median(times);
  options.print(
    JSON.stringify({ bench: 'support-log', lines: LINES, formatMedianMs: Number(formatMs.toFixed(2)), targetMs: TARGET_MS, met: formatMs <= TARGET_MS, characters: bytes, nativeLinesMs: Number(fetchMs.toFixed(2)) }),
  );
}
