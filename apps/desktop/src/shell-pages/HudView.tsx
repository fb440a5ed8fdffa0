// The HUD page (toast.html): the newest alert as one panel, its buttons, and the size reports that
// let the back end fit the window to the panel.
import { useEffect, useLayoutEffect, useReducer, useRef } from 'react';
import { callNative, listenNative } from '@vondo/core/platform/native';
import { BACK_END_EVENTS } from '@vondo/core/platform/events';
import { hudAction, hudButtons, hudIcon } from '@vondo/core/platform/hud';
import type { HudAlert, HudIcon } from '@vondo/core/platform/hud';
import { kindPalette } from '../shell/tokens.ts';
import { HUD_IDLE, hudReducer } from './hud-state.ts';
import './hud.css';

const PAD_TOP = 10;
const PAD_SIDE = 26;
const PAD_BOTTOM = 42;

const ICON_GLYPHS: Record<HudIcon, string> = { check: '✓', sparkle: '✦', warning: '!', blocked: '⊘' };
const KIND_GLYPHS: Record<string, string> = {
  text: 'T',
  link: '↗',
  code: '{}',
  email: '@',
  phone: '☎',
  address: '⌂',
  color: '●',
  image: '▣',
  file: '▤',
  secret: '•••',
  template: '¶',
};

function LeadingVisual({ message }: { message: HudAlert }) {
  if (message.kind === 'saving') return <span className="hud-spinner" aria-hidden="true" />;
  const clip = message.clip;
  if (clip?.thumbUrl) return <img className="hud-thumb" src={clip.thumbUrl} alt="" />;
  if (clip) {
    const kind = clip.kind ?? 'text';
    const colour = (kindPalette as Record<string, { darkText: string } | undefined>)[kind]?.darkText;
    return (
      <span className="hud-badge" style={colour ? { color: colour } : undefined} aria-hidden="true">
        {KIND_GLYPHS[kind] ?? KIND_GLYPHS.text}
      </span>
    );
  }
  return (
    <span className={`hud-badge hud-icon-${hudIcon(message)}`} aria-hidden="true">
      {ICON_GLYPHS[hudIcon(message)]}
    </span>
  );
}

export function HudView() {
  const [state, dispatch] = useReducer(hudReducer, HUD_IDLE);
  const panel = useRef<HTMLDivElement>(null);
  const lastRequest = useRef('');

  useEffect(() => {
    const stops = [
      listenNative<HudAlert>(BACK_END_EVENTS.hud, (message) => dispatch({ type: 'alert', message })),
      listenNative<number>(BACK_END_EVENTS.hudDismiss, () => dispatch({ type: 'dismiss' })),
      listenNative<boolean>(BACK_END_EVENTS.hudHover, (hovered) => dispatch({ type: 'hover', hovered: hovered === true })),
    ];
    callNative<HudAlert | null>('hud_pending', {}, null)
      .then((message) => dispatch({ type: 'alert', message }))
      .catch(() => undefined);
    return () => {
      for (const stop of stops) stop();
    };
  }, []);

  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return undefined;
    const report = () => {
      const { width, height } = element.getBoundingClientRect();
      if (width < 1 || height < 1) return;
      const request = {
        width: width + 2 * PAD_SIDE,
        height: height + PAD_TOP + PAD_BOTTOM,
        hitWidth: width,
        hitHeight: height,
        hitTop: PAD_TOP,
      };
      const key = `${Math.round(request.width)}x${Math.round(request.height)}x${Math.round(width)}`;
      if (key === lastRequest.current) return;
      lastRequest.current = key;
      callNative('resize_hud', request, undefined).catch(() => undefined);
    };
    report();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
  }, [state.message?.seq]);

  const message = state.message;
  if (message === null) return <main className="hud-root" />;
  const clip = message.clip ?? null;
  const title = clip ? clip.title || clip.preview || '' : message.title;
  const detail = clip ? message.title : (message.detail ?? '');
  return (
    <main className="hud-root" style={{ padding: `${PAD_TOP}px ${PAD_SIDE}px ${PAD_BOTTOM}px` }}>
      <div
        key={message.seq ?? 0}
        ref={panel}
        className="hud-panel"
        role="status"
        aria-live="polite"
        data-state={state.phase}
        data-hovered={state.hovered ? 'true' : undefined}
      >
        <LeadingVisual message={message} />
        <div className="hud-lines">
          <div className="hud-title">{title}</div>
          {detail !== '' && <div className="hud-detail">{detail}</div>}
        </div>
        <div className="hud-actions">
          {hudButtons(message).map((button) => (
            <button
              key={button.action}
              type="button"
              className="hud-button"
              onPointerDown={(event) => {
                event.preventDefault();
                void hudAction(button.action, clip?.id ?? null);
              }}
            >
              {button.label}
            </button>
          ))}
        </div>
      </div>
    </main>
  );
}
