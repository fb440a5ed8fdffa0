// What cards ask of their window: thumbnails, link pictures and application icons, plus the minute
// ticker that every card of the window shares. A window hands its own through `CardServicesProvider`;
// without one the cards use the window's library repository and the platform bridge.
import { createContext, createElement, useCallback, useContext, useRef, useState, useSyncExternalStore } from 'react';
import type { ReactNode } from 'react';
import type { BlobRef } from '@vondo/core/records/types';
import { desktopBridge } from '@vondo/core/platform/bridge';
import { clipRepo } from '../library/clip-repo.ts';
import { isPresented, onPresenceChange } from '../shell/presence.ts';
import { useAsyncEffect } from '../ui/useAsyncEffect.ts';

export type CardThumbnailSize = 'list' | 'card';

export interface CardServices {
  cachedThumbnail(clipId: string, size: CardThumbnailSize): string | null;
  thumbnail(clipId: string, size: CardThumbnailSize): Promise<string | null>;
  /** Thumbnail notices: a clip's id, or undefined for "any clip may have changed". */
  subscribeThumbnail(listener: (clipId: string | undefined) => void): () => void;
  blobImageUrl(ref: BlobRef): Promise<string | null>;
  appIcon(sourceApp: string): Promise<string | null>;
}

/** The window's library and the platform bridge. */
export const windowCardServices: CardServices = {
  cachedThumbnail: (clipId, size) => clipRepo().pictures.cachedThumbnail(clipId, size),
  thumbnail: (clipId, size) => clipRepo().pictures.thumbnail(clipId, size),
  subscribeThumbnail: (listener) => clipRepo().lists.subscribeThumbnail(listener),
  blobImageUrl: (ref) => clipRepo().pictures.blobImageUrl(ref),
  appIcon: (sourceApp) => desktopBridge.platform.appIcon(sourceApp),
};

const CardServicesContext = createContext<CardServices>(windowCardServices);

export function CardServicesProvider({ services, children }: { services: CardServices; children?: ReactNode }) {
  return createElement(CardServicesContext.Provider, { value: services }, children);
}

export function useCardServices(): CardServices {
  return useContext(CardServicesContext);
}

// The minute ticker: one timer for the window, woken at each full minute of the wall clock while at
// least one card listens and the window is on screen. A hidden window's cards are not seen: its timer
// stops (re-drawing them each minute kept a hidden window busy), and they say the time at once when it
// is shown again.
const tickListeners = new Set<() => void>();
let tickNow = Date.now();
let tickTimer: ReturnType<typeof setTimeout> | undefined;
let stopFollowingPresence: (() => void) | undefined;

function tick(): void {
  tickNow = Date.now();
  for (const listener of Array.from(tickListeners)) listener();
}

function scheduleTick(): void {
  clearTimeout(tickTimer);
  tickTimer = undefined;
  if (!isPresented()) return;
  tickTimer = setTimeout(() => {
    tick();
    scheduleTick();
  }, 60_000 - (Date.now() % 60_000));
}

function followPresence(presented: boolean): void {
  if (presented) tick();
  scheduleTick();
}

function subscribeTick(listener: () => void): () => void {
  if (tickListeners.size === 0) {
    tickNow = Date.now();
    stopFollowingPresence = onPresenceChange(followPresence);
    scheduleTick();
  }
  tickListeners.add(listener);
  return () => {
    tickListeners.delete(listener);
    if (tickListeners.size > 0) return;
    clearTimeout(tickTimer);
    tickTimer = undefined;
    stopFollowingPresence?.();
    stopFollowingPresence = undefined;
  };
}

/** The ticker's time; a card re-renders once a minute. */
export function useMinuteTick(): number {
  return useSyncExternalStore(subscribeTick, () => tickNow);
}

/** Wakes every listening card at once, as a minute tick does (benchmarks and tests). */
export function tickNowForCards(now: number = Date.now()): void {
  tickNow = now;
  for (const listener of Array.from(tickListeners)) listener();
}

// Application icons: asked once per name for the life of the window; concurrent asks share one request.
const icons = new Map<string, Promise<string | null>>();

/** The icon of an application, or null while it loads or when it has none. */
export function useAppIcon(sourceApp: string): string | null {
  const services = useCardServices();
  const [icon, setIcon] = useState<{ name: string; url: string | null } | null>(null);
  useAsyncEffect((live) => {
    if (sourceApp === '') return undefined;
    let asked = icons.get(sourceApp);
    if (asked === undefined) {
      asked = services.appIcon(sourceApp).then(
        (url) => (typeof url === 'string' && url !== '' ? url : null),
        () => null,
      );
      icons.set(sourceApp, asked);
    }
    void asked.then((url) => {
      if (live()) setIcon({ name: sourceApp, url });
    });
  }, [sourceApp, services]);
  return icon !== null && icon.name === sourceApp ? icon.url : null;
}

/** Forgets the icons asked so far (tests). */
export function forgetAppIcons(): void {
  icons.clear();
}

export const THUMBNAIL_RETRIES = 5;
const RETRY_BASE_MS = 800;

/**
 * A picture clip's thumbnail: the cached one first, then asked; without one asked again after 800 ms ×
 * 2^k, at most five times; a notice for the clip asks at once, a general notice only while there is none.
 * The second value asks again at once: a URL can be revoked (a newer rendering replaced it) before its
 * image has loaded, and the image that then fails calls it.
 */
export function useThumbnail(clipId: string, size: CardThumbnailSize, enabled: boolean): readonly [string | null, () => void] {
  const services = useCardServices();
  const [state, setState] = useState<{ key: string; url: string | null }>(() => ({ key: `${clipId}:${size}`, url: enabled ? services.cachedThumbnail(clipId, size) : null }));
  const key = `${clipId}:${size}`;
  const askAgain = useRef<() => void>(() => undefined);
  useAsyncEffect((live) => {
    if (!enabled) return undefined;
    let retries = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let current: string | null = services.cachedThumbnail(clipId, size);
    const ask = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      services
        .thumbnail(clipId, size)
        .catch(() => null)
        .then((url) => {
          if (!live()) return;
          if (typeof url === 'string' && url !== '') {
            current = url;
            setState({ key, url });
            return;
          }
          if (retries < THUMBNAIL_RETRIES) {
            const delay = RETRY_BASE_MS * 2 ** retries;
            retries += 1;
            timer = setTimeout(ask, delay);
          }
        });
    };
    askAgain.current = ask;
    if (current === null) ask();
    const unsubscribe = services.subscribeThumbnail((noticeId) => {
      if (noticeId === clipId || (noticeId === undefined && current === null)) ask();
    });
    return () => {
      askAgain.current = () => undefined;
      if (timer !== undefined) clearTimeout(timer);
      unsubscribe();
    };
  }, [clipId, size, enabled, key, services]);
  const reload = useCallback(() => askAgain.current(), []);
  if (!enabled) return [null, reload];
  // A card reused for another clip starts from that clip's cached thumbnail.
  return [state.key === key && state.url !== null ? state.url : services.cachedThumbnail(clipId, size), reload];
}
