// @vondo/core: the front end's library logic shared by every window. Import from the
// subsystem modules directly (`@vondo/core/records/kinds`); this index re-exports the stable basics.
export * from './records/kinds.ts';
export * from './records/types.ts';
export * from './records/canonical.ts';
export * from './records/clock.ts';
export * from './records/stamping.ts';
export * from './records/merge.ts';
export * from './records/syncable.ts';
export * from './records/hash.ts';
export * from './queues/serial-queue.ts';
export * from './queues/concurrency-gate.ts';
