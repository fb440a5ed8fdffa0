// What the confirmations of a collection's delete and of keeping it on this device say.

export interface CollectionConfirmation {
  readonly title: string;
  readonly body: string;
  readonly confirmLabel: string;
}

const SYNCS = 'This syncs to your other devices.';

export function deleteCollectionConfirmation(name: string, count: number): CollectionConfirmation {
  const kept = count === 0 ? 'This collection is empty. ' : `${count === 1 ? 'The 1 clip filed here stays' : `The ${count} clips filed here stay`} in your library. Only the collection is removed. `;
  return { title: `Delete “${name}”?`, body: kept + SYNCS, confirmLabel: 'Delete collection' };
}

export function localOnlyConfirmation(name: string, count: number): CollectionConfirmation {
  return {
    title: `Keep “${name}” on this device only?`,
    body: [
      `The ${count} clip${count === 1 ? '' : 's'} in this collection, and anything you add to it later, will be excluded from every sync transport.`,
      'Clips that have already synced stay on the devices that received them. This stops future changes leaving, but it does not recall past ones.',
      'Turning this off later does not put the marked clips back into sync; you release those one at a time from the clip itself.',
    ].join('\n\n'),
    confirmLabel: 'Keep on this device',
  };
}
