// The paste stack page in its fixed states, for design work and the page checks in a plain browser
// (`index.html?preview=stack&state=running`): empty, queued (with a missing clip and recent runs),
// running, paused after a change of application, and a Wayland session. The import reads a real
// file through the page's own picker.
import { useMemo, useState } from 'react';
import type { ClipItem } from '@vondo/core/clips/clip-item';
import type { StackRun } from '@vondo/core/library/contracts';
import type { PasteStackProgress } from '@vondo/core/platform/paste';
import { PasteStack } from './PasteStack.tsx';
import type { PasteStackServices } from './stack-services.ts';
import { IDLE_PROGRESS } from './stack-texts.ts';

const minutesAgo = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

function item(id: string, kind: string, title: string, body: string | undefined, minutes: number, extra: Partial<ClipItem> = {}): ClipItem {
  return { id, kind, source: 'linux', title, preview: body ?? '', ...(body === undefined ? {} : { body }), createdAt: minutesAgo(minutes), copiedAt: minutesAgo(minutes), favorite: false, pinned: false, collectionIds: [], ...extra } as ClipItem;
}

const CLIPS: readonly ClipItem[] = [
  item('s_name', 'text', 'Priya Raman', 'Priya Raman', 3, { deviceName: 'Workstation' }),
  item('s_mail', 'email', 'priya.raman@example.com', 'priya.raman@example.com', 5, { deviceName: 'Workstation' }),
  item('s_link', 'link', 'https://launch.example.com/board?utm_source=mail&id=7', 'https://launch.example.com/board?utm_source=mail&id=7', 12, { deviceName: 'Pixel 8' }),
  item('s_json', 'code', 'Release config', '{"retries":3,"timeout":30,"regions":["eu","us"]}', 40),
  item('s_pin', 'secret', 'Door code', undefined, 65, { concealed: true }),
];

const HISTORY: readonly StackRun[] = [
  { id: 'r3', completedAt: minutesAgo(90), steps: [{ clipId: 's_name' }, { clipId: 's_mail' }, { clipId: 's_link' }] },
  { id: 'r2', completedAt: minutesAgo(60 * 26), steps: [{ clipId: 's_json' }] },
];

const PROGRESS: Readonly<Record<string, PasteStackProgress>> = {
  running: { remaining: 3, total: 5, active: true, paused: false, currentIndex: 2, targetChanged: false },
  paused: { remaining: 4, total: 5, active: true, paused: true, currentIndex: 1, targetChanged: true },
};

export function PasteStackGallery() {
  const state = new URLSearchParams(window.location.search).get('state') ?? 'queued';
  const [ids, setIds] = useState<readonly string[]>(() => (state === 'empty' || state === 'import' ? [] : state === 'queued' ? [...CLIPS.map((clip) => clip.id), 's_gone'] : CLIPS.map((clip) => clip.id)));
  const [clips, setClips] = useState<readonly ClipItem[]>(() => [...CLIPS]);
  const [transforms, setTransforms] = useState<Record<string, string>>({ s_link: 'url-strip-tracking', s_json: 'json-pretty' });
  const services = useMemo((): PasteStackServices => {
    const done = async () => undefined;
    return {
      getSession: async () => ({ ids: [], currentIndex: 0, paused: false, transforms, runId: null }),
      getHistory: async () => (state === 'queued' ? HISTORY : []),
      setTransform: async (id, transformId) =>
        setTransforms((current) => {
          const next = { ...current };
          if (transformId === null) delete next[id];
          else next[id] = transformId;
          return next;
        }),
      reorder: done,
      removeMany: async (gone) => setIds((current) => current.filter((id) => !gone.includes(id))),
      runAgain: done,
      createFromText: async (lines) => {
        const made = lines.map((line, index) => item(`i_${index}`, 'text', line, line, 0));
        setClips((current) => [...current, ...made]);
        setIds(made.map((clip) => clip.id));
        return made.length;
      },
      textOf: async (clip) => clip.body,
      getProgress: async () => PROGRESS[state] ?? IDLE_PROGRESS,
      onProgress: () => () => undefined,
      start: async () => 'unavailable',
      pause: done,
      skip: done,
      repeat: done,
      stop: done,
      sessionType: async () => (state === 'wayland' ? 'wayland' : 'x11'),
    };
  }, [state, transforms]);
  return (
    <main className="window-root" style={{ height: '100vh', background: 'var(--app-bg)' }}>
      <PasteStack
        clips={clips}
        ids={ids}
        services={services}
        startShortcut="Ctrl+Alt+S"
        onRemove={(id) => setIds((current) => current.filter((queued) => queued !== id))}
        onClear={() => setIds([])}
        onMove={(id, delta) =>
          setIds((current) => {
            const next = [...current];
            const from = next.indexOf(id);
            const to = from + delta;
            if (from < 0 || to < 0 || to >= next.length) return current;
            next.splice(from, 1);
            next.splice(to, 0, id);
            return next;
          })
        }
        onBrowseLibrary={() => undefined}
        onBack={() => undefined}
      />
    </main>
  );
}
