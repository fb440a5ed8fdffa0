// The seven tools that change the library or capture: save, edit and trash clips, make collections,
// file clips in them, and pause capture. Each checks that agents may still write when it runs.
import * as z from 'zod';
import { agentVisibleClip, getOrCreateCollection, requireCollection, requireVisibleClip, visibleClipsByIds } from './agent-library.ts';
import { CREATE, DESTRUCTIVE, IDEMPOTENT, clipIdArg, requireWrites } from './tool-kit.ts';
import type { AgentTool } from './tool-kit.ts';

const MAX_TEXT = 8_388_608;
const MAX_COLLECTIONS = 20;
const MAX_COLLECTION_NAME = 100;

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export const WRITE_TOOLS: readonly AgentTool[] = [
  {
    name: 'create_clip',
    title: 'Save clip',
    description:
      "Save text as a new clip, synced to the person's devices. File it with collection names (created when missing) or existing collection ids, or leave both out for an unfiled clip. Set sensitive only for credentials or private material the person asked to store: it is saved concealed and no agent can read it back.",
    inputSchema: {
      text: z.string().min(1).max(MAX_TEXT).describe('A concise, self-contained fact, decision, command or result.'),
      title: z.string().max(200).optional().describe('A short title. Defaults to the first line.'),
      type: z.enum(['text', 'code']).optional().describe('code for commands and code, shown with syntax highlighting.'),
      collections: z
        .array(z.string().min(1).max(MAX_COLLECTION_NAME))
        .max(MAX_COLLECTIONS)
        .optional()
        .describe('Collection names to file it in. Missing ones are created; matching ignores case.'),
      collectionIds: z.array(z.string().min(1)).max(MAX_COLLECTIONS).optional().describe('Existing collection ids, from list_collections.'),
      sensitive: z.boolean().default(false),
    },
    annotations: CREATE,
    gate: 'write',
    run: async (args, { host, agent }) => {
      requireWrites(host);
      const givenIds = (args.collectionIds as string[] | undefined) ?? [];
      const ids = await Promise.all(givenIds.map((id) => requireCollection(host, id)));
      const names = args.collections as string[] | undefined;
      const named: { id: string; name: string; created: boolean }[] = [];
      for (const name of names ?? []) {
        const collection = await getOrCreateCollection(host, name);
        named.push(collection);
        if (!ids.includes(collection.id)) ids.push(collection.id);
      }
      const sensitive = args.sensitive === true;
      const id = await host.repo.edits.createManualClip({
        content: args.text as string,
        ...(text(args.title) === undefined ? {} : { title: text(args.title) }),
        type: (args.type as string | undefined) ?? 'text',
        sensitive,
        collectionIds: ids,
        meta: { sourceApp: agent },
      });
      return { id, collectionIds: ids, ...(names === undefined ? {} : { collections: named }), sensitive };
    },
  },
  {
    name: 'update_clip',
    title: 'Edit clip',
    description: 'Replace the text or title of an existing text clip, for memory that has changed. The previous text is not kept.',
    inputSchema: {
      id: clipIdArg,
      text: z.string().min(1).max(MAX_TEXT).optional().describe('The new text.'),
      title: z.string().min(1).max(200).optional().describe('The new title.'),
    },
    annotations: DESTRUCTIVE,
    gate: 'write',
    run: async (args, { host }) => {
      requireWrites(host);
      const [body, title] = [text(args.text), text(args.title)];
      if (body === undefined && title === undefined) throw new Error('Give text, title, or both.');
      const clip = await requireVisibleClip(host, args.id as string);
      if (clip.blob !== undefined || clip.type === 'image' || clip.type === 'file') {
        throw new Error(`Only text clips can be edited, and this is a ${clip.type} clip.`);
      }
      await host.repo.edits.editClip(clip.id, { ...(title === undefined ? {} : { title }), ...(body === undefined ? {} : { body }) });
      const [after] = await visibleClipsByIds(host, [clip.id]);
      return { id: clip.id, title: after !== undefined && agentVisibleClip(after, new Date(host.now()).toISOString()) ? after.title : title };
    },
  },
  {
    name: 'delete_clip',
    title: 'Move clip to Trash',
    description: 'Move a clip to Trash on every device. The person can restore it from Trash until it expires.',
    inputSchema: { id: clipIdArg },
    annotations: DESTRUCTIVE,
    gate: 'write',
    run: async (args, { host }) => {
      requireWrites(host);
      const clip = await requireVisibleClip(host, args.id as string);
      await host.repo.bulk.bulkRemove([clip.id]);
      return { id: clip.id, movedToTrash: true };
    },
  },
  {
    name: 'create_collection',
    title: 'Create collection',
    description: 'Get or create a collection by name. Returns the existing one when the name already exists, ignoring case.',
    inputSchema: { name: z.string().min(1).max(MAX_COLLECTION_NAME) },
    annotations: IDEMPOTENT,
    gate: 'write',
    run: async (args, { host }) => {
      requireWrites(host);
      return getOrCreateCollection(host, args.name as string);
    },
  },
  {
    name: 'add_clip_to_collection',
    title: 'Add clip to collection',
    description: 'File an existing clip in a collection, by collection id or by name (created when missing).',
    inputSchema: {
      clipId: clipIdArg,
      collectionId: z.string().optional().describe('An existing collection id.'),
      collection: z.string().max(MAX_COLLECTION_NAME).optional().describe('A collection name, used when collectionId is not given.'),
    },
    annotations: IDEMPOTENT,
    gate: 'write',
    run: async (args, { host }) => {
      requireWrites(host);
      const clip = await requireVisibleClip(host, args.clipId as string);
      const [byId, byName] = [text(args.collectionId) ?? '', text(args.collection) ?? ''];
      let collectionId: string;
      if (byId !== '') collectionId = await requireCollection(host, byId);
      else if (byName !== '') collectionId = (await getOrCreateCollection(host, byName)).id;
      else throw new Error('Give collectionId or collection.');
      const changed = !clip.collectionIds.includes(collectionId);
      await host.repo.edits.setClipCollection(clip.id, collectionId, true);
      return { clipId: clip.id, collectionId, changed };
    },
  },
  {
    name: 'remove_clip_from_collection',
    title: 'Remove clip from collection',
    description: 'Take a clip out of a collection. The clip itself stays.',
    inputSchema: { clipId: clipIdArg, collectionId: z.string().min(1) },
    annotations: DESTRUCTIVE,
    gate: 'write',
    run: async (args, { host }) => {
      requireWrites(host);
      const clip = await requireVisibleClip(host, args.clipId as string);
      const collectionId = args.collectionId as string;
      const changed = clip.collectionIds.includes(collectionId);
      await host.repo.edits.setClipCollection(clip.id, collectionId, false);
      return { clipId: clip.id, collectionId, changed };
    },
  },
  {
    name: 'set_capture_paused',
    title: 'Pause or resume capture',
    description: 'Pause or resume Vondo saving what is copied.',
    inputSchema: { paused: z.boolean() },
    annotations: IDEMPOTENT,
    gate: 'write',
    run: async (args, { host }) => {
      requireWrites(host);
      const state = await host.setPaused(args.paused === true);
      return { paused: state.paused };
    },
  },
];
