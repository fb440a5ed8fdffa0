// Switches, fields, labels, settings rows and banners of the kit.
import { useId } from 'react';
import type { CSSProperties, InputHTMLAttributes, ReactNode } from 'react';
import { Glyph } from './Glyph.tsx';
import type { GlyphName } from './Glyph.tsx';

/** A switch; a click asks for the opposite state. */
export function Toggle({
  on,
  label,
  description,
  disabled = false,
  onChange,
}: {
  on: boolean;
  label: string;
  description?: string;
  disabled?: boolean;
  onChange: (next: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      {...(description === undefined ? {} : { 'aria-description': description })}
      disabled={disabled}
      className="vondo-toggle"
      data-on={on}
      onClick={() => onChange(!on)}
    >
      <span className="vondo-toggle-knob" />
    </button>
  );
}

/** A labelled input with an optional description that the input names. */
export function TextField({ label, description, id, ...input }: { label: string; description?: string; id?: string } & InputHTMLAttributes<HTMLInputElement>) {
  const made = useId();
  const inputId = id ?? made;
  const descriptionId = `${inputId}-description`;
  return (
    <div className="text-field">
      <label className="field-label" htmlFor={inputId}>
        {label}
      </label>
      <input {...input} id={inputId} className="vondo-field" {...(description === undefined ? {} : { 'aria-describedby': descriptionId })} />
      {description === undefined ? null : (
        <p id={descriptionId} className="field-description">
          {description}
        </p>
      )}
    </div>
  );
}

export function SectionLabel({ children }: { children: ReactNode }) {
  return <div className="section-label">{children}</div>;
}

export function CardGroup({ style, children }: { style?: CSSProperties; children?: ReactNode }) {
  return (
    <div className="card-group" style={style}>
      {children}
    </div>
  );
}

export function StatusDot({ color = 'var(--synced)', size = 7 }: { color?: string; size?: number }) {
  return <span className="status-dot" aria-hidden="true" style={{ width: size, height: size, background: color }} />;
}

/** A row of a settings group: icon tile, label, detail, value, an optional switch and a chevron. */
export function SettingsRow({
  icon,
  iconColor = 'var(--text-mid)',
  iconBg = 'var(--surface-2)',
  label,
  detail,
  value,
  on,
  onToggle,
  chevron = false,
  onClick,
  danger = false,
  disabled = false,
}: {
  icon?: GlyphName;
  iconColor?: string;
  iconBg?: string;
  label: string;
  detail?: ReactNode;
  value?: ReactNode;
  on?: boolean;
  onToggle?: (next: boolean) => void;
  chevron?: boolean;
  onClick?: () => void;
  danger?: boolean;
  disabled?: boolean;
}) {
  const content = (
    <>
      {icon === undefined ? null : (
        <span className="settings-row-icon" style={{ color: iconColor, background: iconBg }}>
          <Glyph name={icon} size={16} />
        </span>
      )}
      <span className="settings-row-text">
        <span className="settings-row-label" style={danger ? { color: 'var(--danger)' } : undefined}>
          {label}
        </span>
        {detail === undefined ? null : <span className="settings-row-detail">{detail}</span>}
      </span>
      {value === undefined ? null : <span className="settings-row-value">{value}</span>}
      {on === undefined ? null : (
        <Toggle on={on} label={label} {...(typeof detail === 'string' ? { description: detail } : {})} disabled={disabled} onChange={(next) => onToggle?.(next)} />
      )}
      {chevron ? <Glyph name="chevronRight" size={14} color="var(--text-faint)" /> : null}
    </>
  );
  const common = { className: 'settings-row', 'data-setting-label': label, style: disabled ? { opacity: 0.55 } : undefined };
  if (onClick === undefined) return <div {...common}>{content}</div>;
  return (
    <button type="button" {...common} disabled={disabled} onClick={disabled ? undefined : onClick}>
      {content}
    </button>
  );
}

const TONE_COLOURS = { success: 'var(--synced)', warning: 'var(--warn)', danger: 'var(--danger)', neutral: 'var(--text-faint)' } as const;

/** A bordered strip with a status dot, a title, a detail and an optional action. */
export function StatusBanner({ tone, title, detail, action }: { tone: keyof typeof TONE_COLOURS; title: string; detail?: ReactNode; action?: ReactNode }) {
  return (
    <div className="status-banner" data-tone={tone}>
      <StatusDot color={TONE_COLOURS[tone]} size={9} />
      <div className="status-banner-text">
        <div className="status-banner-title">{title}</div>
        {detail === undefined ? null : <div className="status-banner-detail">{detail}</div>}
      </div>
      {action}
    </div>
  );
}
