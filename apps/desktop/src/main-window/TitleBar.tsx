// The main window's own title bar: mark and title, the search field when the window is wide, the New
// menu, Send files, Settings, the Vondo menu where no tray icon offers to quit, and the window
// controls. A press on its empty parts moves the window.
import { useState } from 'react';
import type { ReactNode } from 'react';
import { Glyph } from '../ui/Glyph.tsx';
import type { GlyphName } from '../ui/Glyph.tsx';
import { FrameMenu } from './FrameMenu.tsx';
import { closeWindow, isWindowMaximized, minimizeWindow, startDragging, startsWindowMove, toggleMaximizeWindow } from './window-commands.ts';
import { sendFilesLabel, withShortcut } from './texts.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export interface TitleBarProps {
  readonly title?: string;
  /** The first-run screen draws the bar without its border, over its own backdrop. */
  readonly plain?: boolean;
  readonly search?: ReactNode;
  readonly transfersInProgress: number;
  readonly transfersOpen: boolean;
  readonly settingsOpen: boolean;
  readonly shortcuts: { readonly newClip?: string | null; readonly sendFiles?: string | null; readonly settings?: string | null };
  readonly onNewClip: () => void;
  readonly onNewCollection: () => void;
  readonly onSendFiles: () => void;
  readonly onSettings: () => void;
  /** Given where nothing else offers to quit (no tray icon): the menu that holds "Quit Vondo". */
  readonly onQuit?: () => void;
}

function FrameButton({ glyph, label, tooltip, pressed, onClick, children }: { glyph: GlyphName; label: string; tooltip: string; pressed?: boolean; onClick: () => void; children?: ReactNode }) {
  return (
    <button type="button" className="main-frame-button" aria-label={label} title={tooltip} aria-pressed={pressed} onClick={onClick}>
      <Glyph name={glyph} size={15} />
      {children}
    </button>
  );
}

function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  useAsyncEffect((live) => {
    const read = () => void isWindowMaximized().then((value) => live() && setMaximized(value));
    read();
    window.addEventListener('resize', read);
    return () => {
      window.removeEventListener('resize', read);
    };
  }, []);
  return (
    <div className="main-window-controls">
      <button type="button" className="main-window-control" aria-label="Minimize" title="Minimize" onClick={() => void minimizeWindow()}>
        <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M0 5h10" /></svg>
      </button>
      <button
        type="button"
        className="main-window-control"
        aria-label={maximized ? 'Restore' : 'Maximize'}
        title={maximized ? 'Restore' : 'Maximize'}
        onClick={() => void toggleMaximizeWindow()}
      >
        <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
          {maximized ? <path d="M2.5 2.5V.5h7v7h-2M.5 2.5h7v7h-7z" /> : <path d="M.5.5h9v9h-9z" />}
        </svg>
      </button>
      <button type="button" className="main-window-control close" aria-label="Close" title="Close" onClick={() => void closeWindow()}>
        <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="M0 0l10 10M10 0 0 10" /></svg>
      </button>
    </div>
  );
}

export function TitleBar(props: TitleBarProps) {
  const { title, plain = false, search, transfersInProgress, shortcuts } = props;
  const sendFiles = sendFilesLabel(transfersInProgress);
  return (
    <header
      className={plain ? 'main-title-bar plain' : 'main-title-bar'}
      onPointerDown={(event) => {
        if (startsWindowMove(event.target, event.button)) void startDragging();
      }}
    >
      <div className="main-title">
        <svg className="main-mark" role="img" aria-label="Vondo" viewBox="0 0 16 16" width="16" height="16">
          <rect x="1" y="1" width="14" height="14" rx="4" fill="var(--brand)" />
          <path d="M4.5 5l3.5 6 3.5-6" fill="none" stroke="#fff" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
        {title === undefined ? null : <span className="main-title-text">{title}</span>}
      </div>
      <div className="main-title-centre">{search}</div>
      <div className="main-title-actions">
        <FrameMenu
          glyph="plus"
          label="New"
          tooltip={withShortcut('New', shortcuts.newClip)}
          items={[
            { label: 'New clip', run: props.onNewClip },
            { label: 'New collection…', run: props.onNewCollection },
          ]}
        />
        <FrameButton glyph="send" label="Send files" tooltip={withShortcut(sendFiles, shortcuts.sendFiles)} pressed={props.transfersOpen} onClick={props.onSendFiles}>
          {transfersInProgress > 0 ? <span className="main-badge">{transfersInProgress}</span> : null}
        </FrameButton>
        <FrameButton glyph="settings" label="Settings" tooltip={withShortcut('Settings', shortcuts.settings)} pressed={props.settingsOpen} onClick={props.onSettings} />
        {props.onQuit === undefined ? null : <FrameMenu glyph="more" label="Vondo" tooltip="More" items={[{ label: 'Quit Vondo', run: props.onQuit }]} />}
      </div>
      <WindowControls />
    </header>
  );
}
