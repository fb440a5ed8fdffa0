// An incoming file offer from a paired device: who sends what and where it goes, with Decline and
// Accept, and a box to always accept files from that device. Closing hides the offer in this page
// only; it stays pending in the transfer list.
import { useState } from 'react';
import type { DeviceRecord } from '@vondo/core/records/types';
import { formatByteSize } from '@vondo/core/transfer/contract';
import type { Transfer, TransferFile } from '@vondo/core/transfer/contract';
import { Button } from '../ui/Button.tsx';
import { Dialog } from '../ui/Dialog.tsx';
import { Glyph } from '../ui/Glyph.tsx';
import type { GlyphName } from '../ui/Glyph.tsx';
import { OFFER_FILES_SHOWN, offerText } from './file-offers.ts';

function fileGlyph(file: TransferFile): GlyphName {
  const type = file.type.toLowerCase();
  if (type.startsWith('image/')) return 'picture';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'music';
  if (/\.(zip|tar|gz|tgz|xz|7z|rar)$/iu.test(file.name)) return 'archive';
  return 'file';
}

export function FileOfferDialog({
  offer,
  devices,
  saveFolder,
  onClose,
  onDecline,
  onAccept,
}: {
  offer: Transfer;
  devices: readonly DeviceRecord[];
  saveFolder: string | null;
  onClose: () => void;
  onDecline: () => void;
  /** `always` when the box was ticked: the peer joins the auto-accept list first. */
  onAccept: (always: boolean) => void;
}) {
  const text = offerText(offer, devices, saveFolder);
  // The offer whose box is ticked: a different offer starts with the box clear.
  const [tickedFor, setTickedFor] = useState<string | null>(null);
  const always = tickedFor === offer.id;
  return (
    <Dialog
      key={offer.id}
      title={text.title}
      description={text.description}
      onClose={onClose}
      closeOnBackdrop={false}
      initialFocus="last"
      width={440}
      leading={
        <span className="confirm-tile file-offer-tile" aria-hidden="true">
          <Glyph name={text.onPhone ? 'mobile' : 'monitor'} size={22} />
          <span className="file-offer-badge">
            <Glyph name="check" size={10} />
          </span>
        </span>
      }
    >
      <ul className="file-offer-files" aria-label="Files">
        {offer.files.slice(0, OFFER_FILES_SHOWN).map((file, index) => (
          <li key={`${file.name}-${index}`} className="file-offer-file">
            <Glyph name={fileGlyph(file)} size={16} />
            <span className="file-offer-name" title={file.name}>
              {file.name}
            </span>
            <span className="file-offer-size">{formatByteSize(file.size)}</span>
          </li>
        ))}
        {text.more === null ? null : <li className="file-offer-more">{text.more}</li>}
      </ul>
      {text.known ? (
        <label className="file-offer-always">
          <input type="checkbox" checked={always} onChange={(event) => setTickedFor(event.target.checked ? offer.id : null)} />
          <span>
            Always accept files from {text.sender}
            {always ? <span className="file-offer-undo"> · undo in Settings › File transfers</span> : null}
          </span>
        </label>
      ) : null}
      <div className="kit-dialog-actions">
        <Button onClick={onDecline}>Decline</Button>
        <Button variant="primary" onClick={() => onAccept(always)}>
          Accept
        </Button>
      </div>
    </Dialog>
  );
}
