// Recording stand-ins for the repository's members and library modules.
import { vi } from 'vitest';
import { waitingMaintenance, waitingSyncManager } from '../../src/library/contracts.ts';
import type { LibraryMaintenance, SyncManager, SyncServices, SyncHooks } from '../../src/library/contracts.ts';

/** A sync manager whose calls are recorded; `hooks` holds what the repository gave it. */
export function recordingSync() {
  const manager = waitingSyncManager();
  const calls = {
    push: vi.fn(),
    restart: vi.fn<(reason: string) => Promise<void>>(async () => undefined),
    stop: vi.fn(),
    becomeOwner: vi.fn(),
    prefetchImages: vi.fn(),
  };
  const spied: SyncManager = { ...manager, ...calls };
  let hooks: SyncHooks | undefined;
  const services: SyncServices = {
    create: (given) => {
      hooks = given;
      return spied;
    },
    requeueForSync: vi.fn(async () => undefined),
    estimateHistorySize: async () => ({ clips: 0 }),
  };
  return { services, calls, manager: spied, hooks: () => hooks as SyncHooks };
}

/** Maintenance steps recorded in the order they ran; `failing` names steps that throw. */
export function recordingMaintenance(failing: readonly string[] = []) {
  const ran: string[] = [];
  const step =
    (name: string) =>
    async (): Promise<never | undefined> => {
      ran.push(name);
      if (failing.includes(name)) throw new Error(`${name} broke`);
      return undefined;
    };
  const maintenance: LibraryMaintenance = {
    ...waitingMaintenance,
    pruneHistory: step('pruneHistory'),
    clearAutoSnippets: step('clearAutoSnippets'),
    retypeMisreadCode: step('retypeMisreadCode'),
    restoreLostContent: step('restoreLostContent'),
    refetchLostBodies: step('refetchLostBodies'),
    resendProvenBodies: step('resendProvenBodies'),
  };
  return { maintenance, ran };
}
