// The strip's kind filters: "All", then one per kind, each asking the search for its record types and
// keeping the cards whose item kind belongs to it (a `url` item counts as a link).
export interface KindFilter {
  readonly key: string;
  readonly label: string;
  readonly types: readonly string[];
  readonly kinds: readonly string[];
}

export const ALL_FILTER: KindFilter = { key: 'all', label: 'All', types: [], kinds: [] };

export const KIND_FILTERS: readonly KindFilter[] = [
  { key: 'link', label: 'Links', types: ['link'], kinds: ['link'] },
  { key: 'text', label: 'Text', types: ['text', 'tracking'], kinds: ['text', 'template'] },
  { key: 'code', label: 'Code', types: ['code'], kinds: ['code'] },
  { key: 'email', label: 'Emails', types: ['email'], kinds: ['email'] },
  { key: 'phone', label: 'Phone numbers', types: ['phone'], kinds: ['phone'] },
  { key: 'address', label: 'Addresses', types: ['address'], kinds: ['address'] },
  { key: 'color', label: 'Colors', types: ['color'], kinds: ['color'] },
  { key: 'image', label: 'Images', types: ['image'], kinds: ['image'] },
  { key: 'file', label: 'Files', types: ['file'], kinds: ['file'] },
  { key: 'secret', label: 'Secrets', types: ['password'], kinds: ['secret'] },
];

export function filterAccepts(filter: KindFilter, kind: string): boolean {
  if (filter.key === 'all') return true;
  return filter.kinds.includes(kind === 'url' ? 'link' : kind);
}
