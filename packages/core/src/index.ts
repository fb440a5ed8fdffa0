// @vondo/core: the front end's library logic shared by every window. Import from the
// subsystem modules directly (`@vondo/core/records/kinds`); this index re-exports the stable basics.
export * from './records/kinds.ts';
