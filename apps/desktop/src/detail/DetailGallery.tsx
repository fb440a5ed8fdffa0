// The clip detail on prepared clips, for design work and the page checks in a plain browser
// (`index.html?preview=detail&clip=code`): the panel over a plain backdrop, its library on memory and
// a local model that answers a fixed text.
import { useMemo, useState } from 'react';
import { DEMO_CLIPS } from '@vondo/core/library/demo';
import type { CardClip } from '../cards/card-text.ts';
import { ClipDetail } from './ClipDetail.tsx';
import { DetailServicesProvider } from './services.tsx';
import type { DetailServices } from './services.tsx';

const WORDS = 'The quarterly review moved to Thursday at ten. Bring the revised budget, the hiring plan and the notes from the customer calls. Priya will present the roadmap and Tom the numbers; we should decide on the launch date before lunch.';

const demo = (id: string): CardClip => DEMO_CLIPS.find((clip) => clip.id === id) as CardClip;
const now = new Date().toISOString();

/** The prepared clips, by the name the address gives. */
export const GALLERY_CLIPS: Readonly<Record<string, CardClip>> = {
  text: { ...demo('c_launch_board'), id: 'g_text', kind: 'text', title: 'Review notes', body: WORDS, preview: WORDS, charCount: WORDS.length, copyCount: 3, labels: ['meeting', 'planning'], link: undefined, createdAt: now, copiedAt: now } as CardClip,
  code: { ...demo('c_deploy_ssh'), body: '# Uptime of every build host\nfor host in build1 build2; do\n  ssh -t "deploy@$host.example.net" "uptime"\ndone\n', language: 'shell', createdAt: now, copiedAt: now },
  link: {
    ...demo('c_launch_board'),
    link: { url: 'https://launch.example.com/board', title: 'Launch board', description: 'Every task of the spring launch, by team and week.', siteName: 'launch.example.com' },
  },
  image: { ...demo('c_checkout_shot'), ocrText: 'Order total 42.00\nPay now', ocrScript: 'Latin' },
  file: { ...demo('c_review_deck'), filePath: '/home/you/Documents/Quarterly review #2 (100%).pdf', body: '/home/you/Documents/Quarterly review #2 (100%).pdf', bytes: 4_800_000 },
  secret: demo('c_wifi_secret'),
  snippet: { ...demo('c_reply_template'), snippet: {} },
  json: { ...demo('c_launch_board'), id: 'g_json', kind: 'text', title: 'Config', body: '{ "retries": 3, "timeout": 30, }', preview: '{ "retries": 3', link: undefined } as CardClip,
};

function previewServices(): DetailServices {
  let settings = { aiTransformsEnabled: true, savedPrompts: [] as readonly unknown[] };
  const listeners = new Set<() => void>();
  const done = async () => undefined;
  return {
    plaintextOf: async (id) => Object.values(GALLERY_CLIPS).find((clip) => clip.id === id)?.body ?? '',
    imageBytes: async () => null,
    imageFailureReason: async () => null,
    thumbnail: async () => null,
    blobImageUrl: async () => null,
    provenanceSources: () => ({ present: [], missing: 0 }),
    provenanceDerived: () => [],
    listRevisions: async () => [],
    hasLikelySynced: () => true,
    settings: () => settings,
    subscribeSettings: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setClipLanguage: done,
    relinkFile: done,
    setExpiry: done,
    setLocalOnly: done,
    setConcealed: done,
    editClip: done,
    createTransformedClip: async () => 'preview',
    createGeneratedClip: async () => 'preview',
    restoreRevision: done,
    refreshLinkPreview: done,
    removeLinkPreview: done,
    blockPreviewDomain: done,
    updateSetting: async (key, value) => {
      settings = { ...settings, [key]: value };
      for (const listener of listeners) listener();
    },
    updateSnippetSettings: done,
    createCollection: async () => 'preview',
    setClipCollection: done,
    translationAvailable: async () => true,
    recordAiFeedback: done,
    correctAiData: done,
    rerunAi: done,
    removeAiData: done,
    targetApp: async () => 'org.gnome.TextEditor',
    authenticateSensitive: async () => true,
    sensitiveAuthUnavailable: async () => null,
    inspectFile: async () => ({ exists: false, isFile: false }),
    revealFile: done,
    openFile: async () => false,
    openAddress: done,
    copyText: done,
    runCode: async () => ({ exitCode: 0, stdout: 'build1: up 3 days\nbuild2: up 9 days\n', stderr: '', timedOut: false }),
    transforms: {
      status: async () => 'ready',
      model: async () => 'preview-model',
      warm: done,
      async *transform() {
        for (const piece of ['The review is on Thursday at ten; ', 'bring the budget, the hiring plan ', 'and the call notes.']) {
          await new Promise((wait) => setTimeout(wait, 60));
          yield piece;
        }
      },
      modelBytes: async () => 2_300_000_000,
      startDownload: done,
      cancelDownload: done,
      subscribeDownload: async () => () => undefined,
    },
  };
}

export function DetailGallery() {
  const name = new URLSearchParams(window.location.search).get('clip') ?? 'text';
  const [clip, setClip] = useState<CardClip>(GALLERY_CLIPS[name] ?? GALLERY_CLIPS.text!);
  const [open, setOpen] = useState(true);
  const services = useMemo(() => previewServices(), []);
  const noop = () => undefined;
  return (
    <main className="window-root main-window">
      <h1>Clip detail</h1>
      <DetailServicesProvider services={services}>
        {open ? (
          <ClipDetail
            clip={clip}
            open
            onExited={noop}
            onClose={() => setOpen(false)}
            onTogglePin={() => setClip((current) => ({ ...current, pinned: !current.pinned }))}
            onAddToStack={noop}
            onDelete={noop}
            onConceal={noop}
            onSelectLabel={noop}
            onCopy={noop}
            onCopyText={noop}
            onSave={({ title, body }) => setClip((current) => ({ ...current, title, body }))}
            onSetType={async () => undefined}
            collections={[
              { id: 'work', name: 'Work', icon: '💼' },
              { id: 'home', name: 'Home', icon: '🏠' },
            ]}
            onSetCollection={(collection, present) =>
              setClip((current) => ({ ...current, collectionIds: present ? [...current.collectionIds, collection.id] : current.collectionIds.filter((id) => id !== collection.id) }))
            }
            onOpenClip={noop}
            peerCount={2}
          />
        ) : null}
      </DetailServicesProvider>
    </main>
  );
}
