// The colours of each clip kind: foreground and tint, and their dark-theme pair.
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
