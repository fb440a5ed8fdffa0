// The transform front end against the real back end and worker process with the small test model:
// a summary streams to its end, an aborted transform hands out nothing more and the worker serves the
// next request, and the model's search plans never name an application, device or collection the
// query does not. Runs only inside the desktop shell with the transform commands registered and a
// model installed; elsewhere it is skipped with the reason.
import { describe, expect, it } from 'vitest';
import { planSearchQuery, queryMentions } from '../../src/ai/search-planner.ts';
import { windowTransformShell } from '../../src/ai/shell-access.ts';
import { TransformModelFrontEnd } from '../../src/ai/transform-backend.ts';
import type { RecallVocabulary } from '../../src/search/plan.ts';
import type { ShellInterface } from '../../src/transport/shell.ts';

const shell = (globalThis as { __VONDO_SHELL__?: Partial<ShellInterface> }).__VONDO_SHELL__;

async function whyNot(): Promise<string | undefined> {
  if (typeof shell?.invoke !== 'function') return 'needs the desktop shell';
  try {
    const status = await shell.invoke('llm_status', {});
    return status === 'ready' ? undefined : 'needs an installed transform model (llm_status answers needs-download)';
  } catch (error) {
    return `needs the transform commands (llm_status: ${String(error)})`;
  }
}

const reason = await whyNot();

const TEXT =
  'The team met on Tuesday to review the launch plan. Marketing will finish the landing page by Friday, ' +
  'engineering will freeze features next week, and support will prepare answers for the ten most common questions. ' +
  'The launch date stays on the first of the month unless testing finds a blocking fault.';

if (reason !== undefined) {
  describe('transforms with the real worker', () => {
    it.skip(reason, () => undefined);
  });
} else {
  describe('transforms with the real worker', () => {
    const model = new TransformModelFrontEnd(windowTransformShell());
    const events: { kind: string; id: string }[] = [];

    it('streams a summary to its "done"', async () => {
      const stop = shell!.listen!('llm://event', (message) => {
        events.push(message.payload as { kind: string; id: string });
      });
      const pieces: string[] = [];
      try {
        for await (const piece of model.localTransformBackend.transform(TEXT, { id: 'summarize' })) pieces.push(piece);
      } finally {
        stop();
      }
      expect(pieces.length).toBeGreaterThan(0);
      expect(pieces.every((piece) => piece !== '')).toBe(true);
      const done = events.filter((event) => event.kind === 'done');
      expect(done).toHaveLength(1);
      expect(events.filter((event) => event.kind === 'token').every((event) => event.id === done[0]!.id)).toBe(true);
    });

    it('hands out nothing after an abort, and the worker answers the next request', async () => {
      const abort = new AbortController();
      let tokensBeforeAbort = 0;
      const stop = shell!.listen!('llm://event', (message) => {
        if ((message.payload as { kind: string }).kind === 'token' && !abort.signal.aborted) tokensBeforeAbort += 1;
      });
      const pieces: string[] = [];
      try {
        for await (const piece of model.localTransformBackend.transform(TEXT, { id: 'bulletize' }, abort.signal)) {
          pieces.push(piece);
          abort.abort();
        }
      } finally {
        stop();
      }
      // Only what had arrived before the abort is handed out.
      expect(pieces.length).toBeGreaterThan(0);
      expect(pieces.length).toBeLessThanOrEqual(tokensBeforeAbort);
      const next: string[] = [];
      for await (const piece of model.localTransformBackend.transform(TEXT, { id: 'explain' })) next.push(piece);
      expect(next.join('')).not.toBe('');
    });

    it('plans 20 queries without inventing an application, device or collection', async () => {
      const vocabulary: RecallVocabulary = {
        apps: ['Slack', 'Firefox', 'Terminal', 'Mail'],
        devices: ['Work Laptop', 'Pixel'],
        collections: [
          { id: 'col-recipes', name: 'Recipes' },
          { id: 'col-travel', name: 'Travel' },
        ],
      };
      const queries = [
        'invoice from last week',
        'the wifi password',
        'pasta recipes',
        'links from firefox about rust',
        'screenshots of the error dialog',
        'what did I copy in slack yesterday',
        'flight confirmation',
        'code snippets for sorting',
        'address of the dentist',
        'notes from my work laptop',
        'tracking number for the parcel',
        'budget spreadsheet numbers',
        'hotel booking travel',
        'terminal commands to restart nginx',
        'phone number of the plumber',
        'meeting notes from monday',
        'colour codes for the brand',
        'email from the landlord',
        'the api key for staging',
        'photos from the pixel',
      ];
      const now = new Date();
      for (const query of queries) {
        const plan = await planSearchQuery(query, { now, vocabulary }, model.localTransformBackend);
        if (plan.sourceApp !== undefined) expect(queryMentions(query, plan.sourceApp), `${query}: ${plan.sourceApp}`).toBe(true);
        if (plan.deviceName !== undefined) expect(queryMentions(query, plan.deviceName), `${query}: ${plan.deviceName}`).toBe(true);
        if (plan.collectionId !== undefined) {
          const collection = vocabulary.collections.find((entry) => entry.id === plan.collectionId);
          expect(collection !== undefined && queryMentions(query, collection.name), `${query}: ${plan.collectionId}`).toBe(true);
        }
      }
    });
  });
}
