// What the HUD page shows: the newest alert by sequence number, in or fading out, and whether the
// pointer is over it. Alerts may arrive by event or from `hud_pending` in either order; one whose
// `seq` is not above the last shown is ignored.
import type { HudAlert } from '@vondo/core/platform/hud';

export interface HudViewState {
  readonly message: HudAlert | null;
  readonly phase: 'in' | 'out';
  readonly hovered: boolean;
  readonly lastSeq: number;
}

export const HUD_IDLE: HudViewState = { message: null, phase: 'out', hovered: false, lastSeq: 0 };

export type HudEvent =
  | { readonly type: 'alert'; readonly message: HudAlert | null }
  | { readonly type: 'dismiss' }
  | { readonly type: 'hover'; readonly hovered: boolean };

export function hudReducer(state: HudViewState, event: HudEvent): HudViewState {
  switch (event.type) {
    case 'alert': {
      if (event.message === null) return state;
      const seq = event.message.seq ?? 0;
      if (seq <= state.lastSeq) return state;
      return { message: event.message, phase: 'in', hovered: false, lastSeq: seq };
    }
    case 'dismiss':
      // The last alert stays rendered in its "out" state while the window fades.
      return { ...state, phase: 'out', hovered: false };
    case 'hover':
      return { ...state, hovered: event.hovered };
  }
}
