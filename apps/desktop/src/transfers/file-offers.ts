// Which incoming file offer the main window puts in front of the user, and the words it uses.
import type { DeviceRecord } from '@vondo/core/records/types';
import { deviceDisplayName } from '@vondo/core/search/source-apps';
import { formatByteSize } from '@vondo/core/transfer/contract';
import type { Transfer } from '@vondo/core/transfer/contract';

export const UNKNOWN_SENDER = 'One of your devices';
export const OFFER_FILES_SHOWN = 4;

/** Offers waiting for an answer that were not accepted automatically, newest first. */
export function pendingOffers(transfers: readonly Transfer[]): readonly Transfer[] {
  return transfers.filter((transfer) => transfer.direction === 'in' && transfer.state === 'waiting' && !transfer.autoAccepted).slice().reverse();
}

/** The newest pending offer the user has not closed in this page, or null. */
export function offerToShow(transfers: readonly Transfer[], closed: ReadonlySet<string>): Transfer | null {
  return pendingOffers(transfers).find((offer) => !closed.has(offer.id)) ?? null;
}

/** The last segment of a folder path, split at "/" or "\"; "Downloads" when there is none. */
export function folderName(path: string | null | undefined): string {
  const segments = (path ?? '').split(/[/\\]/u).filter((segment) => segment !== '');
  return segments[segments.length - 1] ?? 'Downloads';
}

export interface OfferText {
  readonly sender: string;
  readonly known: boolean;
  readonly onPhone: boolean;
  readonly title: string;
  readonly description: string;
  readonly more: string | null;
}

export function offerText(offer: Transfer, devices: readonly DeviceRecord[], saveFolder: string | null): OfferText {
  const device = devices.find((entry) => entry.id === offer.peerId);
  const sender = device === undefined ? UNKNOWN_SENDER : deviceDisplayName(device.name);
  const count = offer.files.length;
  const rest = count - OFFER_FILES_SHOWN;
  return {
    sender,
    known: device !== undefined,
    onPhone: device?.platform === 'ios' || device?.platform === 'android',
    title: `${sender} wants to send you ${count === 1 ? 'a file' : `${count} files`}`,
    description: `${formatByteSize(offer.totalBytes)}, over this Wi-Fi. Saved to ${folderName(saveFolder)}, not to your clips.`,
    more: rest > 0 ? `and ${rest} more` : null,
  };
}
