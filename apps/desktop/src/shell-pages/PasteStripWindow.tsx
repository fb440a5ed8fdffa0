// The paste strip's root until the strip view is built into it.
import { useShell } from '../shell/ShellContext.tsx';
import { windowFrameStyle } from '../shell/page.ts';

export function PasteStripWindow() {
  const { platform } = useShell();
  return (
    <main className="window-root paste-strip" style={windowFrameStyle(platform)}>
      <h1>Paste strip</h1>
    </main>
  );
}
