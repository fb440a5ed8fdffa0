// The main window's root until the library view is built into it: the library's clips as cards.
import { useState } from 'react';
import { LibraryCards } from '../cards/LibraryCards.tsx';
import { DetailHost } from '../detail/DetailHost.tsx';
import { useShell } from '../shell/ShellContext.tsx';
import { windowFrameStyle } from '../shell/page.ts';
import { MainSettingsPushes } from '../library/MainSettingsPushes.tsx';

export function MainWindow() {
  const { platform, hotkey } = useShell();
  const [openId, setOpenId] = useState<string | null>(null);
  return (
    <main className="window-root main-window thin-scroll" style={{ ...windowFrameStyle(platform), overflow: 'auto' }}>
      <MainSettingsPushes />
      <h1>Vondo</h1>
      <p className="window-note">Your clipboard library opens here. Press {hotkey} to bring it up from anywhere.</p>
      <LibraryCards onOpenDetail={(clip) => setOpenId(clip.id)} />
      <DetailHost clipId={openId} onClose={() => setOpenId(null)} onOpenClip={setOpenId} />
    </main>
  );
}
