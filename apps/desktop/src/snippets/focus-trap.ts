// Tab stays inside a dialog; the kit holds the rule.
export { FOCUSABLE, keepTabInside } from '../ui/focus-trap.ts';
