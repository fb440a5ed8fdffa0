// The detail's actions for what the clip holds (call, mail, map, track…): each previewed and confirmed
// before it opens.
import { useState } from 'react';
import type { SuggestedAction } from '@vondo/core/capture/suggested-actions';
import { Button } from '../ui/Button.tsx';
import { ConfirmDialog } from '../ui/Dialog.tsx';
import { useDetailServices } from './services.tsx';

export function ActionsSection({ actions }: { actions: readonly SuggestedAction[] }) {
  const services = useDetailServices();
  const [confirming, setConfirming] = useState<SuggestedAction | null>(null);
  if (actions.length === 0) return null;
  return (
    <div className="detail-block">
      <div className="detail-label">Actions · preview before opening</div>
      <div className="detail-buttons">
        {actions.map((action) => (
          <Button key={`${action.kind}:${action.url}`} onClick={() => setConfirming(action)}>
            {action.label}
          </Button>
        ))}
      </div>
      {confirming === null ? null : (
        <ConfirmDialog
          title={confirming.label}
          body={confirming.preview === '' ? confirming.url : confirming.preview}
          confirmLabel="Continue"
          onCancel={() => setConfirming(null)}
          onConfirm={() => {
            const chosen = confirming;
            setConfirming(null);
            void services.openAddress(chosen.url).catch(() => undefined);
          }}
        />
      )}
    </div>
  );
}
