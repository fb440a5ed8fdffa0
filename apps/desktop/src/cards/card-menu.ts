// The card's context menu in the main window: the entries and their order; the window supplies what
// each entry does.
import type { MenuItem } from '../ui/ContextMenu.tsx';
import { webAddress } from './card-text.ts';
import type { CardClip } from './card-text.ts';

export interface MenuCollection {
  readonly id: string;
  readonly name: string;
  readonly emoji?: string;
}

/** What the entries do; the window binds them to its library and its panels. */
export interface CardMenuActions {
  open(): void;
  openLink(address: string): void;
  toggleSelect(): void;
  copy(): void;
  copyPlain(): void;
  paste(): void;
  pastePlain(): void;
  togglePin(): void;
  /** Asks first, then conceals or reveals (the window owns the confirmation). */
  toggleConcealed(): void;
  addToStack(): void;
  toggleCollection(collectionId: string): void;
  /** Opens the new-collection dialog; offered in place of the collections while there are none. */
  newCollection?(): void;
  duplicate(): void;
  remove(): void;
}

export interface CardMenuContext {
  readonly selected: boolean;
  readonly collections: readonly MenuCollection[];
  /** The label of the clip's first clip action, when it has one. */
  readonly firstActionLabel?: string;
}

const item = (label: string, onSelect: () => void, extra: Partial<Extract<MenuItem, { kind: 'item' }>> = {}): MenuItem => ({ kind: 'item', label, onSelect, ...extra });
const separator: MenuItem = { kind: 'separator' };

/** The card menu's entries for a clip. */
export function cardMenuItems(clip: CardClip, context: CardMenuContext, actions: CardMenuActions): MenuItem[] {
  const concealed = clip.concealed === true;
  const address = webAddress(clip);
  const items: MenuItem[] = [item('Open', actions.open, { icon: 'eye' })];
  if (address !== undefined) items.push(item('Open link in browser', () => actions.openLink(address), { icon: 'external' }));
  if (context.firstActionLabel !== undefined) items.push(item(`Preview ${context.firstActionLabel}`, actions.open, { icon: 'sparkle' }));
  items.push(separator, item(context.selected ? 'Deselect' : 'Select', actions.toggleSelect, { icon: 'checkCircle' }), separator);
  items.push(item('Copy', actions.copy, { icon: 'copy' }));
  if (!concealed) items.push(item('Copy as plain text', actions.copyPlain, { icon: 'letter' }));
  items.push(item('Paste', actions.paste, { icon: 'arrowDown' }));
  if (!concealed) items.push(item('Paste as plain text', actions.pastePlain, { icon: 'arrowDown' }));
  items.push(separator, item(clip.pinned ? 'Unpin' : 'Pin', actions.togglePin, { icon: 'pin' }));
  items.push(item(concealed ? 'Stop concealing' : 'Conceal as secret', actions.toggleConcealed, { icon: concealed ? 'lockOff' : 'lock' }));
  if (clip.kind !== 'image') items.push(item('Add to stack', actions.addToStack, { icon: 'layers' }));
  items.push({
    kind: 'submenu',
    label: 'Add to collection',
    icon: 'folder',
    items:
      context.collections.length === 0
        ? [actions.newCollection === undefined ? item('No collections yet', () => undefined, { disabled: true }) : item('New collection…', actions.newCollection)]
        : context.collections.map((collection) => item(`${collection.emoji === undefined ? '' : `${collection.emoji} `}${collection.name}`, () => actions.toggleCollection(collection.id), { checked: clip.collectionIds.includes(collection.id) })),
  });
  if (!concealed) items.push(item('Duplicate', actions.duplicate, { icon: 'duplicate' }));
  items.push(separator, item('Delete', actions.remove, { icon: 'trash', danger: true }));
  return items;
}
