// A 50-clip library for search tests: developer notes, links, code, a few concealed clips, pictures
// with recognised text, clips from several applications and devices, filed in two collections. The
// same clips serve the keyword scorer (as search documents), the repository over memory and the
// full-text search over the real database.

import type { ClipType } from '../../src/records/kinds.ts';
import type { ClipMeta, ClipRecord } from '../../src/records/types.ts';
import { clipSearchKeywords } from '../../src/search/keywords.ts';
import type { SearchDoc } from '../../src/search/scorer.ts';
import type { ClipEnrichment } from '../../src/storage/types.ts';
import { clipRecord } from '../storage/fixtures.ts';

export const WORK = { id: 'col-work', name: 'Work' };
export const RECIPES = { id: 'col-recipes', name: 'Recipes' };

export interface FixtureClip {
  readonly id: string;
  readonly type?: ClipType;
  readonly title: string;
  /** The text; the preview is its first line. */
  readonly text: string;
  readonly ocr?: string;
  readonly labels?: readonly string[];
  readonly app?: string;
  readonly device?: string;
  readonly collections?: readonly string[];
  readonly pinned?: boolean;
  readonly sensitive?: boolean;
  readonly meta?: ClipMeta;
  /** Days before 2024-06-15T12:00Z. */
  readonly daysAgo: number;
}

export const FIXTURE_NOW = new Date('2024-06-15T12:00:00.000Z');

export const FIXTURE_CLIPS: readonly FixtureClip[] = [
  { id: 'c01', title: 'Kubernetes notes', text: 'kubectl get pods --all-namespaces\nrestart the deployment', app: 'Terminal', daysAgo: 1 },
  { id: 'c02', title: 'Deploy checklist', text: 'Check the k8s cluster before the deploy\nthen tag the release', collections: [WORK.id], daysAgo: 2 },
  { id: 'c03', type: 'code', title: 'kubernetes service yaml', text: 'apiVersion: v1\nkind: Service', meta: { language: 'yaml' }, daysAgo: 3 },
  { id: 'c04', type: 'password', title: 'Concealed', text: 'hunter2 kubernetes admin password', sensitive: true, meta: { sensitiveReason: 'credential' }, daysAgo: 1.1 },
  { id: 'c05', title: 'Reset your password', text: 'Use the link to reset your password within an hour', app: 'Mail', daysAgo: 0.5 },
  { id: 'c06', title: 'Wifi at the office', text: 'network: vondo-guest, password on the fridge', daysAgo: 10 },
  { id: 'c07', type: 'link', title: 'Kubernetes documentation', text: 'https://kubernetes.io/docs/home/', meta: { url: 'https://kubernetes.io/docs/home/' }, daysAgo: 4 },
  { id: 'c08', type: 'image', title: 'Screenshot of the dashboard', text: '', ocr: 'Cluster health: 3 nodes ready, kubernetes v1.29', daysAgo: 5 },
  { id: 'c09', title: 'Grocery list', text: 'eggs, flour, butter, sugar', collections: [RECIPES.id], daysAgo: 6 },
  { id: 'c10', title: 'Pancakes', text: 'flour, milk, eggs; whisk and rest for ten minutes', collections: [RECIPES.id], pinned: true, daysAgo: 30 },
  { id: 'c11', title: 'Crème brûlée', text: 'cream, vanilla, sugar, egg yolks', collections: [RECIPES.id], daysAgo: 31 },
  { id: 'c12', title: 'Meeting notes', text: 'Discussed the authentication flow and the config rollout', app: 'Slack', collections: [WORK.id], daysAgo: 1.5 },
  { id: 'c13', title: 'Standup', text: 'yesterday: reviewed the pull request for the database migration', app: 'Slack', daysAgo: 2.5 },
  { id: 'c14', title: 'Env vars', text: 'DATABASE_URL and REDIS_URL live in the environment file', app: 'Code', daysAgo: 7 },
  { id: 'c15', type: 'code', title: 'fetch helper', text: 'async function fetchJson(url) { return (await fetch(url)).json(); }', meta: { language: 'javascript' }, app: 'Code', daysAgo: 8 },
  { id: 'c16', type: 'code', title: 'list comprehension', text: 'squares = [x * x for x in range(10)]', meta: { language: 'python' }, daysAgo: 9 },
  { id: 'c17', type: 'color', title: '#0d9488', text: '#0d9488', meta: { colorHex: '#0d9488' }, daysAgo: 11 },
  { id: 'c18', type: 'email', title: 'ada@example.com', text: 'ada@example.com', daysAgo: 12 },
  { id: 'c19', type: 'phone', title: '+1 555 0100', text: '+1 555 0100', daysAgo: 13 },
  { id: 'c20', type: 'address', title: '1 Market Street', text: '1 Market Street, Springfield', daysAgo: 14 },
  { id: 'c21', title: 'Quarterly report', text: 'Revenue grew in the second quarter; see the appendix', device: 'Work Laptop', collections: [WORK.id], daysAgo: 15 },
  { id: 'c22', title: 'Travel plans', text: 'Train to Lyon on Friday, hotel near the station', device: 'Pixel', daysAgo: 16 },
  { id: 'c23', title: 'Book list', text: 'The Left Hand of Darkness; Piranesi; The Dispossessed', daysAgo: 17 },
  { id: 'c24', type: 'image', title: 'Whiteboard photo', text: '', ocr: 'Sprint goals: password reset flow, login page', labels: ['planning'], daysAgo: 0.2 },
  { id: 'c25', title: 'SSH config', text: 'Host build\n  HostName 10.0.0.5\n  User deploy', app: 'Terminal', daysAgo: 18 },
  { id: 'c26', title: 'Regex for dates', text: '^\\d{4}-\\d{2}-\\d{2}$', daysAgo: 19 },
  { id: 'c27', title: 'Docker compose', text: 'services: web, db, cache', daysAgo: 20 },
  { id: 'c28', type: 'link', title: 'Pull request 42', text: 'https://example.com/repo/pull/42', app: 'Firefox', daysAgo: 21 },
  { id: 'c29', title: 'Café menu', text: 'espresso, cortado, flat white', daysAgo: 22 },
  { id: 'c30', title: 'Passport number', text: 'renewal due in March', daysAgo: 23 },
  { id: 'c31', title: 'Gift ideas', text: 'headphones, a cookbook, plants', daysAgo: 24 },
  { id: 'c32', title: 'Dentist', text: 'appointment on Tuesday at 9', daysAgo: 25 },
  { id: 'c33', title: 'Release notes draft', text: 'Search now corrects small typos and understands abbreviations', collections: [WORK.id], daysAgo: 26 },
  { id: 'c34', title: 'Snippet: greeting', text: 'Hello {name}, thanks for reaching out!', meta: { snippet: { abbreviation: ';hi', folder: 'Support' } }, daysAgo: 27 },
  { id: 'c35', type: 'tracking', title: '1Z999AA10123456784', text: '1Z999AA10123456784', daysAgo: 28 },
  { id: 'c36', title: 'Garden', text: 'water the tomatoes, prune the roses', daysAgo: 29 },
  { id: 'c37', title: 'Podcast', text: 'episode about distributed consensus', daysAgo: 32 },
  { id: 'c38', title: 'Car service', text: 'oil change at 60,000 km', daysAgo: 33 },
  { id: 'c39', title: 'Password manager export', text: 'moved everything to the new vault', daysAgo: 34 },
  { id: 'c40', title: 'Birthday', text: 'Sam on the 3rd of July', daysAgo: 35 },
  { id: 'c41', title: 'Lunch order', text: 'two falafel wraps, one without onions', daysAgo: 36 },
  { id: 'c42', title: 'Invoice', text: 'Invoice 2024-117 due in 30 days', device: 'Work Laptop', daysAgo: 37 },
  { id: 'c43', title: 'Yoga', text: 'Thursday class moved to 7pm', daysAgo: 38 },
  { id: 'c44', title: 'Wi-Fi at home', text: 'the router is in the hallway cupboard', daysAgo: 39 },
  { id: 'c45', title: 'Movie night', text: 'bring snacks and the projector', daysAgo: 40 },
  { id: 'c46', title: 'Plumber', text: 'call back about the boiler', daysAgo: 41 },
  { id: 'c47', title: 'Language notes', text: 'subjunctive after "il faut que"', daysAgo: 42 },
  { id: 'c48', title: 'Paint colours', text: 'sage green for the study', daysAgo: 43 },
  { id: 'c49', type: 'password', title: 'Concealed', text: '4111 1111 1111 1111', sensitive: true, meta: { sensitiveReason: 'credit-card' }, daysAgo: 44 },
  { id: 'c50', title: 'Old notes', text: 'nothing to see here', daysAgo: 45 },
];

const DAY = 86_400_000;

export function createdAtOf(clip: FixtureClip): string {
  return new Date(FIXTURE_NOW.getTime() - clip.daysAgo * DAY).toISOString();
}

function metaOf(clip: FixtureClip): ClipMeta {
  return {
    ...clip.meta,
    ...(clip.app !== undefined ? { sourceApp: clip.app } : {}),
    ...(clip.device !== undefined ? { sourceDevice: clip.device } : {}),
  };
}

const firstLine = (text: string): string => text.split('\n', 1)[0] ?? '';

/** The clip as stored (sealed with the fixtures' codec); a concealed clip has no preview. */
export function fixtureRecord(clip: FixtureClip): ClipRecord {
  const at = createdAtOf(clip);
  return clipRecord({
    id: clip.id,
    type: clip.type ?? 'text',
    text: clip.text,
    title: clip.title,
    preview: clip.sensitive ? '' : firstLine(clip.text),
    meta: metaOf(clip),
    pinned: clip.pinned === true,
    sensitive: clip.sensitive === true,
    collectionIds: [...(clip.collections ?? [])].sort(),
    createdAt: at,
    updatedAt: at,
    hash: `sha256:${clip.id}`,
  });
}

/** The enrichment of a clip with recognised text or labels. */
export function fixtureEnrichment(clip: FixtureClip): ClipEnrichment | undefined {
  if (clip.ocr === undefined && clip.labels === undefined) return undefined;
  return {
    clipId: clip.id,
    ...(clip.ocr !== undefined ? { ocrText: clip.ocr } : {}),
    ...(clip.labels !== undefined ? { labels: clip.labels } : {}),
    model: 'test',
    updatedAt: createdAtOf(clip),
  };
}

const COLLECTION_NAMES = new Map([WORK, RECIPES].map(({ id, name }) => [id, name]));

/** The search document the storage layer builds for the clip with bodies indexed. */
export function fixtureDoc(clip: FixtureClip): SearchDoc {
  const record = fixtureRecord(clip);
  const hidden = record.sensitive;
  const aiText = hidden ? '' : [clip.ocr, ...(clip.labels ?? [])].filter((part) => part !== undefined).join(' ');
  return {
    id: clip.id,
    title: record.title,
    preview: record.preview,
    type: record.type,
    pinned: record.pinned,
    collectionIds: record.collectionIds,
    collectionNames: record.collectionIds.flatMap((id) => COLLECTION_NAMES.get(id) ?? []),
    body: hidden ? '' : clip.text,
    ocrText: hidden ? '' : (clip.ocr ?? ''),
    topics: hidden ? [] : (clip.labels ?? []),
    searchText: clipSearchKeywords(record),
    aiText,
    ...(clip.app !== undefined ? { sourceApp: clip.app } : {}),
    ...(clip.device !== undefined ? { deviceName: clip.device } : {}),
    createdAt: record.createdAt,
  };
}

export const FIXTURE_DOCS: readonly SearchDoc[] = FIXTURE_CLIPS.map(fixtureDoc);
