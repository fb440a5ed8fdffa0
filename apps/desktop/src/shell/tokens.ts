// Design tokens that scripts read: motion, springs, clip-type colours and default accelerators. The
// stylesheet holds the same motion values as variables; the shell context copies these onto the root.

export const motion = {
  fastMs: 150,
  baseMs: 180,
  slowMs: 220,
  ease: 'cubic-bezier(0.22, 1, 0.36, 1)',
  pressScale: 0.97,
  pressSpringEase: 'cubic-bezier(0.2, 0.85, 0.25, 1.25)',
} as const;

export interface Spring {
  readonly damping: number;
  readonly stiffness: number;
  readonly mass: number;
  /** Whether the position is held at 1 instead of overshooting. */
  readonly clampOvershoot: boolean;
}

export const pressSpring: Spring = { damping: 20, stiffness: 420, mass: 0.55, clampOvershoot: false };
export const overlaySpring: Spring = { damping: 22, stiffness: 240, mass: 1, clampOvershoot: true };

export interface SpringCurve {
  /** A CSS `linear()` easing of 41 points. */
  readonly easing: string;
  readonly durationMs: number;
  /** Number of simulation steps until the spring settled. */
  readonly steps: number;
}

const STEP_S = 1 / 240;
const MAX_STEPS = 480; // 2 s
const SETTLED = 0.005;
const INTERVALS = 40;

/** Simulates a unit step of the spring and samples it as a `linear()` easing and a duration. */
export function springCurve(spring: Spring): SpringCurve {
  const positions: number[] = [];
  let position = 0;
  let velocity = 0;
  for (let step = 0; step < MAX_STEPS; step += 1) {
    const acceleration = (-spring.stiffness * (position - 1) - spring.damping * velocity) / spring.mass;
    velocity += acceleration * STEP_S;
    position += velocity * STEP_S;
    if (spring.clampOvershoot && position > 1) position = 1;
    positions.push(position);
    if (Math.abs(position - 1) < SETTLED && Math.abs(velocity) < SETTLED) break;
  }
  const points = [0];
  for (let i = 1; i < INTERVALS; i += 1) {
    const at = (i / INTERVALS) * positions.length;
    const low = Math.floor(at);
    const from = positions[low] ?? 1;
    const to = positions[low + 1] ?? 1;
    points.push(Math.round((from + (to - from) * (at - low)) * 10_000) / 10_000);
  }
  points.push(1);
  return {
    easing: `linear(${points.join(', ')})`,
    durationMs: Math.round(positions.length * STEP_S * 1000),
    steps: positions.length,
  };
}

export { kindPalette } from '../ui/palette.ts';
export type { KindColours, PaletteKind } from '../ui/palette.ts';

/** The four global shortcuts' defaults, written with "CmdOrCtrl". */
export const defaultAccelerators = {
  summon: 'CmdOrCtrl+Alt+V',
  pastePlain: 'CmdOrCtrl+Shift+V',
  createClip: 'CmdOrCtrl+Alt+N',
  startStack: 'CmdOrCtrl+Alt+S',
} as const;

export type AcceleratorName = keyof typeof defaultAccelerators;
