// What a page learns from its address and its browser: the platform it presents itself as.

export type Platform = 'macos' | 'windows' | 'linux';

const PLATFORMS: readonly Platform[] = ['macos', 'windows', 'linux'];

function urlParam(name: string): string | null {
  if (typeof window === 'undefined' || typeof window.location === 'undefined') return null;
  return new URLSearchParams(window.location.search).get(name);
}

/** A user agent's platform: "mac" anywhere gives macOS, else "win" gives Windows, else Linux. */
export function platformFromUserAgent(userAgent: string): Platform {
  const agent = userAgent.toLowerCase();
  if (agent.includes('mac')) return 'macos';
  if (agent.includes('win')) return 'windows';
  return 'linux';
}

/** The `platform` URL parameter when it is one of the three, else detected from the user agent. */
export function currentPlatform(): Platform {
  const param = urlParam('platform');
  if (param !== null && (PLATFORMS as readonly string[]).includes(param)) return param as Platform;
  return platformFromUserAgent(typeof navigator === 'undefined' ? '' : navigator.userAgent);
}
