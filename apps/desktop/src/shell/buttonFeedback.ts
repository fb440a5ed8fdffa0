// Press and commit feedback of buttons, for every window: a button scales down while pressed and
// springs back, and a click on a committing button leaves a short burst at the pointer.
import { motion } from './tokens.ts';

const EXCLUDED = '.dialog-backdrop, .clip-detail-backdrop, [data-no-press-motion]';
const DANGER = /\b(?:delete|remove|clear|forget|revoke)/i;
const SUCCESS = /\b(?:copy|paste|save|create|import|export|restore|pair|sync)/i;
const STATE = /\b(?:pin|unpin|add|pause|resume|skip|repeat|toggle)/i;

export type CommitTone = 'danger' | 'success' | 'state';

function feedbackButton(target: EventTarget | null): HTMLButtonElement | null {
  if (!(target instanceof Element)) return null;
  const button = target.closest('button');
  if (button === null || button.disabled || button.matches(EXCLUDED)) return null;
  return button;
}

/** The burst's tone for a button, or null for no burst. */
export function commitTone(button: HTMLElement): string | null {
  const explicit = button.getAttribute('data-commit-feedback');
  if (explicit !== null) return explicit;
  const words = [button.getAttribute('aria-label'), button.getAttribute('title'), button.textContent].join(' ');
  if (DANGER.test(words)) return 'danger';
  if (SUCCESS.test(words)) return 'success';
  if (STATE.test(words)) return 'state';
  const variant = button.getAttribute('data-variant');
  if (variant === 'primary') return 'success';
  if (variant === 'danger') return 'danger';
  return null;
}

function pressSpringEase(): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue('--press-spring-ease').trim();
  return value === '' ? motion.pressSpringEase : value;
}

let installed = false;

/** Installs the feedback once per window; skipped under reduced motion or without animations. */
export function installButtonFeedback(): void {
  if (installed) return;
  installed = true;
  if (typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  if (typeof Element.prototype.animate !== 'function') return;

  let pressed: { button: HTMLButtonElement; animation: Animation } | null = null;
  const release = () => {
    if (pressed === null) return;
    // The press holds its end state; it gives way to the spring back.
    pressed.animation.cancel();
    pressed.button.animate([{ transform: `scale(${motion.pressScale})` }, { transform: 'scale(1)' }], {
      duration: 220,
      easing: pressSpringEase(),
    });
    pressed = null;
  };

  window.addEventListener(
    'pointerdown',
    (event) => {
      if (event.button !== 0) return;
      const button = feedbackButton(event.target);
      if (button === null) return;
      release();
      const animation = button.animate([{ transform: 'scale(1)' }, { transform: `scale(${motion.pressScale})` }], {
        duration: 70,
        easing: motion.ease,
        fill: 'forwards',
      });
      pressed = { button, animation };
    },
    { capture: true, passive: true },
  );
  window.addEventListener('pointerup', release, { capture: true, passive: true });
  window.addEventListener('pointercancel', release, { capture: true, passive: true });
  window.addEventListener('blur', release);

  window.addEventListener(
    'click',
    (event) => {
      const button = feedbackButton(event.target);
      if (button === null) return;
      const tone = commitTone(button);
      if (tone === null) return;
      const box = button.getBoundingClientRect();
      const fromKeyboard = event.detail === 0;
      const burst = document.createElement('span');
      burst.className = 'commit-burst';
      burst.dataset.tone = tone;
      burst.style.left = `${fromKeyboard ? box.left + box.width / 2 : event.clientX}px`;
      burst.style.top = `${fromKeyboard ? box.top + box.height / 2 : event.clientY}px`;
      const remove = () => burst.remove();
      burst.addEventListener('animationend', remove, { once: true });
      setTimeout(remove, 1000); // in case the animation never runs
      document.body.appendChild(burst);
    },
    { capture: true, passive: true },
  );
}
