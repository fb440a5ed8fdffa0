// The capability report and start at login as a page asks for them: `platform_capabilities` called
// `calls` times in a row through the shell's IPC (the first call of the run apart, since it may wait for
// the first focused-window query), then `set_autostart` true and false through the entry (the median of
// four pairs after the first). One JSON line.
//
// Run from a page inside the shell (`vondo_bench_in_shell BUILD/page-tests capabilities`); bench/capabilities.py
// runs it and compares the figures with their targets.

type Invoke = (command: string, args: unknown) => Promise<unknown>;

export interface CapabilitiesBenchOptions {
  readonly calls?: number;
  readonly print: (line: string) => void;
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

export async function runCapabilitiesBench(invoke: Invoke, options: CapabilitiesBenchOptions): Promise<void> {
  const calls = options.calls ?? 50;
  const times: number[] = [];
  for (let i = 0; i < calls; i += 1) times.push(await timed(() => invoke('platform_capabilities', {})));
  const sorted = [...times].sort((a, b) => a - b);
  // On, then off: the first pair also starts the back end's blocking pool, so five pairs are timed.
  const answers: unknown[] = [];
  const pairs: number[] = [];
  for (let i = 0; i < 5; i += 1) {
    answers.length = 0;
    pairs.push(
      await timed(async () => {
        answers.push(await invoke('set_autostart', { enabled: true }));
        answers.push(await invoke('set_autostart', { enabled: false }));
      }),
    );
  }
  options.print(
    JSON.stringify({
      calls,
      first_ms: times[0],
      median_ms: sorted[Math.floor(sorted.length / 2)],
      max_ms: sorted[sorted.length - 1],
      max_after_first_ms: Math.max(...times.slice(1)),
      autostart_first_pair_ms: pairs[0],
      autostart_on_off_ms: [...pairs.slice(1)].sort((a, b) => a - b)[2],
      autostart_answers: answers,
    }),
  );
}
