// The six reading tools: search, the newest clips (all, by time, by type), the collections, and one
// clip's full text. None of them returns a clip agents may not see.
import * as z from 'zod';
import { literalSearchPlan } from '@vondo/core/search/plan';
import {
  clipFullText,
  clipList,
  clipSummary,
  parseTimeBound,
  recentVisibleClips,
  requireVisibleClip,
  visibleClipsByIds,
} from './agent-library.ts';
import type { AgentToolHost } from './agent-library.ts';
import { READ, clipIdArg, limitArg, requireContent } from './tool-kit.ts';
import type { AgentTool } from './tool-kit.ts';

export const AGENT_CLIP_TYPES = ['text', 'link', 'code', 'color', 'email', 'phone', 'address', 'image', 'file', 'tracking'] as const;

const MAX_HITS = 200;

/** The words of a plan's text, for the search without full text. */
function planWords(text: string): string[] {
  return text
    .split(/\s+/)
    .map((word) => word.toLowerCase().replace(/^["']+|["']+$/g, ''))
    .filter((word) => word !== '');
}

async function searchClips(host: AgentToolHost, query: string, limit: number) {
  const { repo } = host;
  const content = repo.settings.snapshot().mcpAllowContent;
  const plan = literalSearchPlan(query, { now: new Date(host.now()), vocabulary: repo.lists.recallVocabulary() });
  const hits = await repo.search.query(query, { plan, limit: content ? Math.min(2 * limit, MAX_HITS) : MAX_HITS });
  const byMeaning = new Set(hits.filter((hit) => hit.matchedByMeaning === true).map((hit) => hit.id));
  let clips = await visibleClipsByIds(
    host,
    hits.map((hit) => hit.id),
  );
  if (!content) {
    // Without full text an agent learns nothing a title or preview does not show.
    const words = planWords(plan.text);
    clips = clips.filter((clip) => {
      if (byMeaning.has(clip.id)) return false;
      const shown = `${clip.title}\n${clip.preview}`.toLowerCase();
      return words.every((word) => shown.includes(word));
    });
  }
  return clipList(clips.slice(0, limit).map((clip) => clipSummary(clip, byMeaning.has(clip.id))));
}

export const READ_TOOLS: readonly AgentTool[] = [
  {
    name: 'search_clips',
    title: 'Search clips',
    description:
      "Find clips the way Vondo's own search does: by words in them and, when the person has turned it on, by meaning. Results are summaries; use get_clip_content for a clip's full text.",
    inputSchema: { query: z.string().min(1).describe('What to look for, such as "offline sync decision".'), limit: limitArg },
    annotations: READ,
    gate: 'always',
    run: (args, { host }) => searchClips(host, args.query as string, args.limit as number),
  },
  {
    name: 'get_recent_clips',
    title: 'Recent clips',
    description: 'The clips copied or saved most recently, newest first. Titles and previews only.',
    inputSchema: { limit: limitArg },
    annotations: READ,
    gate: 'always',
    run: async (args, { host }) => clipList((await recentVisibleClips(host, {}, args.limit as number)).map((clip) => clipSummary(clip))),
  },
  {
    name: 'get_clips_by_time',
    title: 'Clips by time',
    description:
      "Clips first copied or saved within a time range, newest first. Bounds are ISO-8601 dates or times; a date alone covers that whole day in the person's time zone.",
    inputSchema: {
      from: z.string().optional().describe('Inclusive start, such as 2026-10-16 or 2026-10-16T09:00:00Z.'),
      to: z.string().optional().describe('Inclusive end, such as 2026-10-16 or 2026-10-16T18:00:00Z.'),
      limit: limitArg,
    },
    annotations: READ,
    gate: 'always',
    run: async (args, { host }) => {
      const after = parseTimeBound((args.from as string | undefined) ?? '', false);
      const to = ((args.to as string | undefined) ?? '').trim();
      let before = parseTimeBound(to, true);
      // A time given as the end is inclusive.
      if (before !== undefined && !/^\d{4}-\d{2}-\d{2}$/.test(to)) before = new Date(Date.parse(before) + 1).toISOString();
      const filter = { ...(after === undefined ? {} : { after }), ...(before === undefined ? {} : { before }) };
      return clipList((await recentVisibleClips(host, filter, args.limit as number)).map((clip) => clipSummary(clip)));
    },
  },
  {
    name: 'get_clips_by_category',
    title: 'Clips by type',
    description: 'Clips of one type, newest first. Password and ephemeral clips are never returned.',
    inputSchema: { category: z.enum(AGENT_CLIP_TYPES).describe('The clip type.'), limit: limitArg },
    annotations: READ,
    gate: 'always',
    run: async (args, { host }) =>
      clipList((await recentVisibleClips(host, { types: [args.category as string] }, args.limit as number)).map((clip) => clipSummary(clip))),
  },
  {
    name: 'list_collections',
    title: 'List collections',
    description: 'Every collection, with its id.',
    inputSchema: {},
    annotations: READ,
    gate: 'always',
    run: async (_args, { host }) => {
      const { storage } = await host.repo.getEngine();
      const collections = (await storage.listCollections())
        .filter((collection) => collection.deletedAt === undefined)
        .sort((a, b) => a.order - b.order)
        .map((collection) => ({
          id: collection.id,
          name: collection.name,
          icon: collection.icon,
          ...(collection.localOnly === true ? { localOnly: true } : {}),
        }));
      return { collections, count: collections.length };
    },
  },
  {
    name: 'get_clip_content',
    title: 'Read clip',
    description:
      'The full text of one clip you found by search or listing. Sensitive, password-type, and ephemeral clips are always refused, and pictures have no text to give.',
    inputSchema: { id: clipIdArg },
    annotations: READ,
    gate: 'content',
    run: async (args, { host }) => {
      requireContent(host);
      const clip = await requireVisibleClip(host, args.id as string);
      if (clip.type === 'image' || clip.type === 'file') {
        throw new Error(`This is a ${clip.type === 'image' ? 'picture' : 'file'} clip; its title and preview are all Vondo gives agents.`);
      }
      const content = await clipFullText(host, clip);
      if (content === undefined) {
        throw new Error(
          "This clip's full text is not on this computer, so only its title and preview can be read. It may still be on its way from another device.",
        );
      }
      const { copiedAt, createdAt } = clipSummary(clip);
      return { id: clip.id, type: clip.type, title: clip.title, content, copiedAt, createdAt };
    },
  },
];
