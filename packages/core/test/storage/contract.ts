// The behaviours every storage shares, role by role, run against each implementation. The factory
// must answer a storage over an empty library each time it is called (for the SQL storage: a fresh
// database behind the shell's database commands), whose current group key is `KEY` of the fixtures.

import { describeClipContract } from './contract/clips.ts';
import { describeCollectionContract } from './contract/collections.ts';
import { describeDerivedContract } from './contract/derived.ts';
import { describeDeviceContract } from './contract/devices.ts';
import { describeDocumentContract } from './contract/documents.ts';
import type { StorageFactory } from './contract/subject.ts';
import { describeSyncContract } from './contract/sync.ts';
import type { StorageRoles } from '../../src/storage/types.ts';

export type { ContractSubject, StorageFactory } from './contract/subject.ts';

/** The contract of each storage role. */
export const STORAGE_ROLE_CONTRACTS: { readonly [K in keyof StorageRoles]: (name: string, factory: StorageFactory) => void } = {
  clips: describeClipContract,
  collections: describeCollectionContract,
  devices: describeDeviceContract,
  documents: describeDocumentContract,
  sync: describeSyncContract,
  derived: describeDerivedContract,
};

/** Every role's contract against one implementation. */
export function describeStorageContract(name: string, factory: StorageFactory): void {
  for (const describeRole of Object.values(STORAGE_ROLE_CONTRACTS)) describeRole(name, factory);
}
