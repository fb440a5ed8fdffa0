import { describe, expect, it } from 'vitest';
import { motionVariables } from '../../src/shell/ShellContext.tsx';
import { overlaySpring, pressSpring, springCurve } from '../../src/shell/tokens.ts';

function points(easing: string): number[] {
  const match = /^linear\((.*)\)$/.exec(easing);
  if (match === null) throw new Error(`not a linear() easing: ${easing}`);
  return match[1]!.split(', ').map(Number);
}

describe('spring curves', () => {
  it('the press spring settles in 72 steps, overshooting to about 1.052', () => {
    const curve = springCurve(pressSpring);
    expect(curve.steps).toBe(72);
    expect(curve.durationMs).toBe(300);
    const p = points(curve.easing);
    expect(p).toHaveLength(41);
    expect(p[0]).toBe(0);
    expect(p[40]).toBe(1);
    expect(Math.max(...p)).toBeCloseTo(1.052, 3);
    expect(p.every((value) => Number(value.toFixed(4)) === value)).toBe(true);
  });

  it('the overlay spring settles in 111 steps, clamped at 1 from the 19th point on', () => {
    const curve = springCurve(overlaySpring);
    expect(curve.steps).toBe(111);
    expect(curve.durationMs).toBe(462);
    const p = points(curve.easing);
    expect(p).toHaveLength(41);
    expect(p.findIndex((value) => value === 1)).toBe(19);
    expect(p.slice(19).every((value) => value === 1)).toBe(true);
    expect(p.slice(0, 19).every((value, i) => value < 1 && (i === 0 || value > p[i - 1]!))).toBe(true);
  });

  it('a spring that never settles stops after 2 s', () => {
    expect(springCurve({ damping: 0, stiffness: 100, mass: 1, clampOvershoot: false }).steps).toBe(480);
  });
});

describe('motion variables', () => {
  it('use the springs where linear() is supported', () => {
    const vars = motionVariables(true);
    expect(vars['--press-spring-ease']).toMatch(/^linear\(0, /);
    expect(vars['--dur-spring-press']).toBe('300ms');
    expect(vars['--spring-overlay']).toMatch(/^linear\(0, /);
    expect(vars['--dur-spring-overlay']).toBe('462ms');
  });

  it('fall back to the cubic curves with the base and slow durations', () => {
    expect(motionVariables(false)).toEqual({
      '--ease': 'cubic-bezier(0.22, 1, 0.36, 1)',
      '--dur-fast': '150ms',
      '--dur-base': '180ms',
      '--dur-slow': '220ms',
      '--press-scale': '0.97',
      '--press-spring-ease': 'cubic-bezier(0.2, 0.85, 0.25, 1.25)',
      '--dur-spring-press': '180ms',
      '--spring-overlay': 'cubic-bezier(0.22, 1, 0.36, 1)',
      '--dur-spring-overlay': '220ms',
    });
  });
});
