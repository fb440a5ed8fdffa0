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

export interface KindColours {
  readonly label: string;
  readonly accent: string;
  readonly tint: string;
  readonly darkText: string;
  readonly darkTint: string;
}

export const kindPalette = {
  text: { label: 'Text', accent: '#64748b', tint: '#eef1f8', darkText: '#a1a1aa', darkTint: '#161616' },
  address: { label: 'Address', accent: '#d97706', tint: '#fef3c7', darkText: '#f59e0b', darkTint: 'rgba(217,119,6,0.18)' },
  link: { label: 'Link', accent: '#2563eb', tint: '#e8f0fe', darkText: '#60a5fa', darkTint: 'rgba(59,130,246,0.16)' },
  code: { label: 'Code', accent: '#0f766e', tint: '#e0f2f1', darkText: '#2dd4bf', darkTint: 'rgba(45,212,191,0.14)' },
  email: { label: 'Email', accent: '#9333ea', tint: '#f3e8ff', darkText: '#c084fc', darkTint: 'rgba(124,58,237,0.18)' },
  phone: { label: 'Phone', accent: '#ea580c', tint: '#fff2e2', darkText: '#fb923c', darkTint: 'rgba(234,88,12,0.14)' },
  image: { label: 'Image', accent: '#e11d48', tint: '#ffe4e6', darkText: '#fb7185', darkTint: 'rgba(244,63,94,0.16)' },
  file: { label: 'File', accent: '#475569', tint: '#eef1f8', darkText: '#a1a1aa', darkTint: '#161616' },
  template: { label: 'Template', accent: '#16a34a', tint: '#dcfce7', darkText: '#4ade80', darkTint: 'rgba(34,197,94,0.16)' },
  color: { label: 'Color', accent: '#7c3aed', tint: '#f3e8ff', darkText: '#c4b5fd', darkTint: 'rgba(124,58,237,0.18)' },
  secret: { label: 'Secret', accent: '#dc2626', tint: '#fee2e2', darkText: '#f87171', darkTint: 'rgba(239,68,68,0.16)' },
} as const satisfies Readonly<Record<string, KindColours>>;

export type PaletteKind = keyof typeof kindPalette;

/** The four global shortcuts' defaults, written with "CmdOrCtrl". */
export const defaultAccelerators = {
  summon: 'CmdOrCtrl+Alt+V',
  pastePlain: 'CmdOrCtrl+Shift+V',
  createClip: 'CmdOrCtrl+Alt+N',
  startStack: 'CmdOrCtrl+Alt+S',
} as const;

export type AcceleratorName = keyof typeof defaultAccelerators;
