// The paste stack page over the window's library: its queue, its stored session and runs, and the
// bridge's run controls.
import { useMemo } from 'react';
import { clipRepo } from '../library/clip-repo.ts';
import { useSettings, useStackClips, useStackIds } from '../library/useLibrary.ts';
import { formatAccelerator } from '../shell/labels.ts';
import { useShell } from '../shell/ShellContext.tsx';
import { PasteStack } from './PasteStack.tsx';
import { windowStackServices } from './stack-services.ts';

export function PasteStackView({ onBack }: { onBack: () => void }) {
  const repo = clipRepo();
  const clips = useStackClips();
  const ids = useStackIds();
  const settings = useSettings();
  const { platform } = useShell();
  const services = useMemo(() => windowStackServices(repo), [repo]);
  return (
    <PasteStack
      clips={clips}
      ids={ids}
      services={services}
      startShortcut={formatAccelerator(settings.startStackHotkey, platform)}
      onRemove={(id) => void repo.stack.remove(id)}
      onClear={() => void repo.stack.clear()}
      onMove={(id, delta) => void repo.stack.moveItem(id, delta)}
      onBrowseLibrary={onBack}
      onBack={onBack}
    />
  );
}
