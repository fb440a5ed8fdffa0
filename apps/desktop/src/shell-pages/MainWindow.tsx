// The main window's root until the library view is built into it: the library's clips as cards, and
// the paste stack page in their place when the stack is opened (from its button or the tray).
import { lazy, Suspense, useEffect, useState } from 'react';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { LibraryCards } from '../cards/LibraryCards.tsx';
import { Button } from '../ui/Button.tsx';
import { useStackIds } from '../library/useLibrary.ts';
import { DetailHost } from '../detail/DetailHost.tsx';
import { useShell } from '../shell/ShellContext.tsx';
import { windowFrameStyle } from '../shell/page.ts';
import { MainSettingsPushes } from '../library/MainSettingsPushes.tsx';

const PasteStackView = lazy(() => import('../paste-stack/PasteStackView.tsx').then((module) => ({ default: module.PasteStackView })));

export function MainWindow() {
  const { platform, hotkey } = useShell();
  const [openId, setOpenId] = useState<string | null>(null);
  const [view, setView] = useState<'library' | 'stack'>(() => (new URLSearchParams(window.location.search).get('view') === 'stack' ? 'stack' : 'library'));
  const stacked = useStackIds().length;
  useEffect(() => desktopBridge.tray.onOpenLibrary((target) => setView(target?.stack === true ? 'stack' : 'library')), []);
  if (view === 'stack') {
    return (
      <main className="window-root main-window" style={{ ...windowFrameStyle(platform), height: '100vh', display: 'flex', flexDirection: 'column' }}>
        <MainSettingsPushes />
        <Suspense fallback={null}>
          <PasteStackView onBack={() => setView('library')} />
        </Suspense>
      </main>
    );
  }
  return (
    <main className="window-root main-window thin-scroll" style={{ ...windowFrameStyle(platform), overflow: 'auto' }}>
      <MainSettingsPushes />
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
        <h1>Vondo</h1>
        <Button onClick={() => setView('stack')}>{stacked > 0 ? `Paste stack · ${stacked}` : 'Paste stack'}</Button>
      </div>
      <p className="window-note">Your clipboard library opens here. Press {hotkey} to bring it up from anywhere.</p>
      <LibraryCards onOpenDetail={(clip) => setOpenId(clip.id)} />
      <DetailHost clipId={openId} onClose={() => setOpenId(null)} onOpenClip={setOpenId} />
    </main>
  );
}
