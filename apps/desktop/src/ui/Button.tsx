import type { ButtonHTMLAttributes } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'dark' | 'glass';

/** A button of the shared kit; `variant` also picks its commit feedback. */
export function Button({
  variant = 'secondary',
  className,
  type = 'button',
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant }) {
  return (
    <button
      {...props}
      type={type}
      data-variant={variant}
      className={['button', `button-${variant}`, className].filter(Boolean).join(' ')}
    />
  );
}
