// What every role's contract shares: the storage under test, made fresh over an empty library for
// each case with `KEY` of the fixtures as its current group key, and the record helpers of the cases.

import type { ClipRecord } from '../../../src/records/types.ts';
import type { Storage } from '../../../src/storage/types.ts';
import { KEY } from '../fixtures.ts';

export interface ContractSubject {
  readonly storage: Storage;
}

/** Answers a storage over an empty library each time it is called (SQL: a fresh database). */
export type StorageFactory = () => Promise<ContractSubject>;

export const PAST = '2020-01-01T00:00:00.000Z';
export const FUTURE = '2999-01-01T00:00:00.000Z';

export const clipBody = (clip: ClipRecord) => ({ kind: 'clip', clip }) as const;

export async function freshStorage(factory: StorageFactory): Promise<Storage> {
  const { storage } = await factory();
  storage.setActiveGroupKey(KEY);
  await storage.init();
  return storage;
}
